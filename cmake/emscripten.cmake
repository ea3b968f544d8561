# WebAssembly with Debian's emscripten (em++): the reader and the report
# library for the browser page, and the reader's tests run by Node. Node's
# built-in fetch trips up emscripten's loader of the .wasm file under Node,
# so the tests run with it switched off; Debian's emscripten finds its
# optimiser's modules (acorn) through NODE_PATH, which the preset sets.
find_program(OZA_NODE node REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${OZA_NODE};--no-experimental-fetch" CACHE STRING
  "Runs the WebAssembly test programs")
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
# Links run with the NODE_PATH of the configure, so that a build started
# without the preset (in a build folder of another name) links too.
if(DEFINED ENV{NODE_PATH})
  set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=$ENV{NODE_PATH})
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=$ENV{NODE_PATH})
endif()

# The reader and the tests catch exceptions (a failing allocation among
# them), which emscripten leaves off unless asked.
set(CMAKE_C_FLAGS_INIT "-fexceptions")
set(CMAKE_CXX_FLAGS_INIT "-fexceptions")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fexceptions -sALLOW_MEMORY_GROWTH=1")
