# Makes the release archive with CPack, as `cpack` in the build folder does,
# and checks that it is OzaChao-VERSION.zip whose one top folder holds exactly
# what `cmake --install` lays out, byte for byte.
#
#   cmake -DBUILD_DIR=build/win32 -DWORK_DIR=some/scratch/folder -DVERSION=1.0.0
#         -P check_release.cmake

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
file(MAKE_DIRECTORY ${WORK_DIR}/package ${WORK_DIR}/unpacked)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/installed)
run(cpack --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/package)

set(top OzaChao-${VERSION})
set(archive ${WORK_DIR}/package/${top}.zip)
if(NOT EXISTS ${archive})
  file(GLOB made RELATIVE ${WORK_DIR}/package ${WORK_DIR}/package/*)
  message(FATAL_ERROR "CPack made '${made}', not ${top}.zip")
endif()

# The listing: the top folder, then the installed files under it.
run(${CMAKE_COMMAND} -E tar tf ${archive})
string(REPLACE "\n" ";" listed "${output}")
list(FILTER listed EXCLUDE REGEX "/$|^$")  # folder entries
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

if(failures)
  message(FATAL_ERROR "${archive}:\n${failures}")
endif()
message(STATUS "${archive}: ${installed}")
