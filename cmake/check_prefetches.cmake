# Fails unless the object MEMBER of the static library LIBRARY holds prefetch
# instructions, as disassembled by OBJDUMP: a prefetch is only a hint, and a
# compiler that dropped it would change no result, only the walk's speed.
#   cmake -DOBJDUMP=objdump -DLIBRARY=liboza_model.a -DMEMBER=relocation_walk.cpp.o
#         -P check_prefetches.cmake
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} cannot disassemble ${LIBRARY}")
endif()
# The member's part of the listing runs from its header to the next member's.
# GNU objdump heads a member "NAME:  file format ...", llvm-objdump
# "LIBRARY(NAME):  file format ...".
string(REGEX MATCH "[(\n]${MEMBER}[)]?:[ \t]+file format" header "${listing}")
if(NOT header)
  message(FATAL_ERROR "${LIBRARY} holds no ${MEMBER}")
endif()
string(FIND "${listing}" "${header}" start)
string(LENGTH "${header}" length)
math(EXPR start "${start} + ${length}")
string(SUBSTRING "${listing}" ${start} -1 listing)
string(REGEX REPLACE "\n[^\n]*\\.o[)]?:[ \t]+file format.*" "" listing "${listing}")
string(REGEX MATCHALL "\tprefetch[a-z0-9]*[ \t]" prefetches "${listing}")
list(LENGTH prefetches count)
if(count EQUAL 0)
  message(FATAL_ERROR "${MEMBER} in ${LIBRARY} holds no prefetch instruction")
endif()
message(STATUS "${MEMBER}: ${count} prefetch instructions")
