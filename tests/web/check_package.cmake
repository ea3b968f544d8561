# The web preset's package target: OzaChao-checker-VERSION.zip holds one
# folder, OzaChao-checker-VERSION/, with the site's files byte for byte and
# nothing else, the project's LICENSE and the third-party notices among them.
#
#   cmake -DBUILD_DIR=build/web -DVERSION=1.0.0 -DLICENSE=LICENSE -P check_package.cmake

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target package
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(name OzaChao-checker-${VERSION})
set(scratch ${BUILD_DIR}/package-check)
file(REMOVE_RECURSE ${scratch})
file(MAKE_DIRECTORY ${scratch})
file(ARCHIVE_EXTRACT INPUT ${BUILD_DIR}/${name}.zip DESTINATION ${scratch})

file(GLOB top RELATIVE ${scratch} ${scratch}/*)
if(NOT top STREQUAL name)
  message(FATAL_ERROR "the archive's top level is '${top}', not ${name}/")
endif()
file(GLOB_RECURSE packed RELATIVE ${scratch}/${name} ${scratch}/${name}/*)
file(GLOB_RECURSE site RELATIVE ${BUILD_DIR}/site ${BUILD_DIR}/site/*)
list(SORT packed)
list(SORT site)
if(NOT packed STREQUAL site)
  message(FATAL_ERROR "the archive holds '${packed}', the site '${site}'")
endif()
foreach(notice IN ITEMS LICENSE graphviz-notice.txt)
  if(NOT notice IN_LIST packed)
    message(FATAL_ERROR "the archive holds no ${name}/${notice}")
  endif()
endforeach()
file(SHA256 ${LICENSE} expected)
file(SHA256 ${scratch}/${name}/LICENSE actual)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "${name}/LICENSE is not the project's ${LICENSE}")
endif()
foreach(file IN LISTS site)
  file(SHA256 ${BUILD_DIR}/site/${file} expected)
  file(SHA256 ${scratch}/${name}/${file} actual)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${file} differs between the archive and the site")
  endif()
endforeach()
file(REMOVE_RECURSE ${scratch})
