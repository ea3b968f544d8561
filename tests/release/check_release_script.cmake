# scripts/release.sh on a copy of the source tree, committed in a checkout of
# its own (the same files as SOURCE_DIR's, whatever is committed there): it
# refuses, with status 2 and one line, outside a checkout and while a tracked
# file is changed, staged or deleted, and builds nothing; with only an
# untracked file beside the commit it writes both archives and SHA256SUMS
# under build/release/ and prints that file's two lines, which match the
# archives.
#
#   cmake -DSOURCE_DIR=. -DWORK_DIR=some/scratch/folder -DVERSION=1.0.0
#         -P check_release_script.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/copy_source_tree.cmake)

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

file(REMOVE_RECURSE ${WORK_DIR})
set(copy ${WORK_DIR}/OzaChao)
oza_copy_source_tree(${SOURCE_DIR} ${copy} LINKS node_modules)

# git looks for a checkout no higher than the scratch folder, which lies in
# SOURCE_DIR's build folder.
set(ENV{GIT_CEILING_DIRECTORIES} ${WORK_DIR})
function(git)
  execute_process(COMMAND git -c user.name=release-test -c user.email=release-test@example.org
    ${ARGN} WORKING_DIRECTORY ${copy} COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
endfunction()

function(release)
  execute_process(COMMAND ${copy}/scripts/release.sh WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(status ${status} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# Each refusal, by what is done to the checkout first.
set(dirty "release: tracked files have uncommitted changes; commit or stash them first\n")
foreach(case IN ITEMS "no checkout" "a changed file" "a staged change" "a deleted file")
  set(line "${dirty}")
  if(case STREQUAL "no checkout")
    set(line "release: not a git checkout: a release is built from a commit\n")
  elseif(case STREQUAL "a changed file")
    git(init -q)
    git(add -A)
    git(commit -q -m "the tree under test")
    file(APPEND ${copy}/README.md "changed\n")
  elseif(case STREQUAL "a staged change")
    git(add README.md)
  elseif(case STREQUAL "a deleted file")
    git(reset -q --hard)
    file(REMOVE ${copy}/LICENSE)
  endif()
  release()
  if(NOT status EQUAL 2 OR NOT out STREQUAL "" OR NOT err STREQUAL line)
    fail("${case}: status ${status}, output '${out}', errors '${err}', not 2 and '${line}'")
  endif()
  if(EXISTS ${copy}/build/release)
    fail("${case}: build/release/ is made")
  endif()
endforeach()

git(reset -q --hard)
file(WRITE ${copy}/notes.txt "an untracked file\n")
release()
set(release ${copy}/build/release)
if(NOT status EQUAL 0)
  fail("a clean checkout: status ${status}: ${err}")
else()
  set(sums "")
  foreach(name IN ITEMS OzaChao-${VERSION}.zip OzaChao-checker-${VERSION}.zip)
    if(EXISTS ${release}/${name})
      file(SHA256 ${release}/${name} sum)
      string(APPEND sums "${sum}  ${name}\n")
    else()
      fail("build/release/${name} is not made")
    endif()
  endforeach()
  file(READ ${release}/SHA256SUMS listed)
  if(NOT listed STREQUAL sums)
    fail("SHA256SUMS holds '${listed}', not '${sums}'")
  endif()
  if(NOT out STREQUAL sums)
    fail("it prints '${out}', not '${sums}'")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "scripts/release.sh in ${copy}:\n${failures}")
endif()
message(STATUS "scripts/release.sh: refusals and ${release}/SHA256SUMS as expected")
file(REMOVE_RECURSE ${WORK_DIR})
