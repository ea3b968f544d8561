# Makes the release archive with the build's package target, as a release
# does, and checks that it is OzaChao-VERSION.zip whose one top folder,
# OzaChao/ in every version, holds exactly what `cmake --install` lays out,
# byte for byte, the project's LICENSE among it, every entry with the fixed
# mode of a file or a folder.
#
#   cmake -DBUILD_DIR=build/win32 -DWORK_DIR=some/scratch/folder -DVERSION=1.0.0
#         -DLICENSE=LICENSE -P check_release.cmake

cmake_minimum_required(VERSION 3.25)

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
    ERROR_VARIABLE error WORKING_DIRECTORY ${WORK_DIR})
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${output}${error}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/unpacked)
file(GLOB old_archives ${BUILD_DIR}/*.zip)
if(old_archives)
  file(REMOVE ${old_archives})
endif()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/installed)
run(${CMAKE_COMMAND} --build ${BUILD_DIR} --target package)

set(top OzaChao)
set(archive ${BUILD_DIR}/OzaChao-${VERSION}.zip)
if(NOT EXISTS ${archive})
  file(GLOB made RELATIVE ${BUILD_DIR} ${BUILD_DIR}/*.zip)
  message(FATAL_ERROR "the package target made '${made}', not OzaChao-${VERSION}.zip")
endif()

# The listing: the top folder, then the installed files under it.
run(${CMAKE_COMMAND} -E tar tvf ${archive})
string(REPLACE "\n" ";" lines "${output}")
set(listed "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([-d][-rwx]+) .* ([^ ]+)$")
    set(mode ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    if(name MATCHES "/$")
      set(want drwxr-xr-x)
    else()
      set(want -rw-r--r--)
      list(APPEND listed ${name})
    endif()
    if(NOT mode STREQUAL want)
      fail("${name} has the mode ${mode}, not ${want}")
    endif()
  endif()
endforeach()
list(SORT listed)
file(GLOB_RECURSE installed RELATIVE ${WORK_DIR}/installed ${WORK_DIR}/installed/*)
list(SORT installed)
list(TRANSFORM installed PREPEND "${top}/" OUTPUT_VARIABLE expected)
if(NOT listed STREQUAL expected)
  fail("the archive lists '${listed}', not '${expected}'")
endif()

file(ARCHIVE_EXTRACT INPUT ${archive} DESTINATION ${WORK_DIR}/unpacked)
foreach(name IN LISTS installed)
  file(SHA256 ${WORK_DIR}/installed/${name} want)
  set(unpacked ${WORK_DIR}/unpacked/${top}/${name})
  if(NOT EXISTS ${unpacked})
    fail("${name} is not in the archive")
    continue()
  endif()
  file(SHA256 ${unpacked} got)
  if(NOT got STREQUAL want)
    fail("${name} in the archive differs from the installed one")
  endif()
endforeach()
set(licence ${WORK_DIR}/unpacked/${top}/LICENSE)
file(SHA256 ${LICENSE} want)
if(EXISTS ${licence})
  file(SHA256 ${licence} got)
endif()
if(NOT got STREQUAL want)
  fail("${top}/LICENSE is not the project's ${LICENSE}")
endif()

if(failures)
  message(FATAL_ERROR "${archive}:\n${failures}")
endif()
message(STATUS "${archive}: ${installed}")
