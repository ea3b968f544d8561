# Builds TARGET a second time, from a copy of the source tree at another path
# into a build folder of another name, and fails unless each of the OUTPUTS
# (files, or folders compared file by file) is the same bytes as in the first
# build, BUILD_DIR; it names each file that differs and its first differing
# offset. The copy's .git and node_modules are links to the checkout's, so
# that both builds take the same commit's time and the same npm packages.
#
#   cmake -DSOURCE_DIR=. -DBUILD_DIR=build/win32 -DPRESET=win32 -DTARGET=package
#         -DOUTPUTS=mod/OzaChao.dll,OzaChao-1.0.0.zip -DWORK_DIR=some/scratch/folder
#         -P check_reproducible.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/copy_source_tree.cmake)

string(REPLACE "," ";" OUTPUTS "${OUTPUTS}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed:\n${output}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET})

file(REMOVE_RECURSE ${WORK_DIR})
set(copy ${WORK_DIR}/source)
oza_copy_source_tree(${SOURCE_DIR} ${copy} LINKS .git node_modules)
set(second ${WORK_DIR}/second-build)
run(${CMAKE_COMMAND} -S ${copy} --preset ${PRESET} -B ${second} -DOZA_BUILD_TESTS=OFF)
run(${CMAKE_COMMAND} --build ${second} --target ${TARGET})

set(differences "")
foreach(output IN LISTS OUTPUTS)
  if(IS_DIRECTORY ${BUILD_DIR}/${output})
    file(GLOB_RECURSE first_files RELATIVE ${BUILD_DIR} ${BUILD_DIR}/${output}/*)
    file(GLOB_RECURSE second_files RELATIVE ${second} ${second}/${output}/*)
    if(NOT first_files STREQUAL second_files)
      string(APPEND differences "  ${output} holds '${first_files}', then '${second_files}'\n")
      continue()
    endif()
  else()
    set(first_files ${output})
  endif()
  foreach(file IN LISTS first_files)
    if(NOT EXISTS ${second}/${file})
      string(APPEND differences "  ${file} is not made by the second build\n")
      continue()
    endif()
    execute_process(COMMAND cmp ${BUILD_DIR}/${file} ${second}/${file}
      RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
    if(result EQUAL 0)
      continue()
    endif()
    # cmp counts bytes from 1; "EOF on NAME" where one file is the start of the other.
    if(said MATCHES "differ: (byte|char) ([0-9]+)")
      math(EXPR offset "${CMAKE_MATCH_2} - 1" OUTPUT_FORMAT HEXADECIMAL)
      string(APPEND differences "  ${file} differs from offset ${offset}\n")
    elseif(said MATCHES "EOF on [^ ]+ after byte ([0-9]+)")
      math(EXPR offset "${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
      string(APPEND differences "  ${file} differs from offset ${offset}: one build's is shorter\n")
    else()
      message(FATAL_ERROR "cmp ${file}: ${said}")
    endif()
  endforeach()
endforeach()

if(differences)
  message(FATAL_ERROR "Two builds of one source differ (${BUILD_DIR}, ${second}):\n"
    "${differences}")
endif()
message(STATUS "${OUTPUTS}: the same bytes from ${BUILD_DIR} and ${second}")
file(REMOVE_RECURSE ${WORK_DIR})
