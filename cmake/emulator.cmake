# Decides how 32-bit Linux test programs are started. Where this machine can
# run them itself no emulator is used; otherwise qemu-i386 runs them.
if(DEFINED CACHE{CMAKE_CROSSCOMPILING_EMULATOR})
  return()
endif()

set(probe_dir ${CMAKE_BINARY_DIR}/emulator-probe)
file(WRITE ${probe_dir}/probe.cpp "int main() { return 0; }\n")
try_compile(probe_built ${probe_dir}/build ${probe_dir}/probe.cpp
  COPY_FILE ${probe_dir}/probe)
set(emulator "")
if(probe_built)
  execute_process(COMMAND ${probe_dir}/probe RESULT_VARIABLE probe_result
    OUTPUT_QUIET ERROR_QUIET)
  if(NOT probe_result EQUAL 0)
    find_program(QEMU_I386 qemu-i386 REQUIRED)
    set(emulator ${QEMU_I386})
  endif()
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${emulator}" CACHE STRING
  "Runs the 32-bit test programs; empty where they run natively")
message(STATUS "32-bit test programs run with: ${emulator}")
