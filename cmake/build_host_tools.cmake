# Brings the given targets of the host preset's build up to date, configuring
# that preset first where it never was: the web build's tests compare the
# page with mdltool and give it the files that the host build's writers make.
#
#   cmake -DSOURCE_DIR=path/to/checkout -DTARGETS=mdltool,sample_mod -P build_host_tools.cmake

cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" TARGETS "${TARGETS}")

if(NOT EXISTS ${SOURCE_DIR}/build/host/CMakeCache.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} --preset host
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build --preset host --target ${TARGETS}
  WORKING_DIRECTORY ${SOURCE_DIR} COMMAND_ERROR_IS_FATAL ANY)
