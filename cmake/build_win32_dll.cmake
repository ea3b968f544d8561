# Brings OzaChao.dll up to date in the win32 preset's build tree, configuring
# that preset first where it never was. The 32-bit Linux build runs this
# before its tests, which load the DLL: they never meet a stale one, and a
# fresh clone needs no build order.
#
#   cmake -DSOURCE_DIR=path/to/checkout -P build_win32_dll.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS ${SOURCE_DIR}/build/win32/CMakeCache.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} --preset win32
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build --preset win32 --target OzaChao
  WORKING_DIRECTORY ${SOURCE_DIR} COMMAND_ERROR_IS_FATAL ANY)
