# Checks the built DLL as a file, with the cross binutils' objdump, since no
# Windows program can run here: a PE32 file for i386; exports exactly Init and
# SA2ModInfo, undecorated; imports only Windows system DLLs, so no MinGW
# runtime DLL must lie beside it; carries no symbols or debug sections; and
# SA2ModInfo's 40 bytes are the 32-bit value 8 and then zeros; it holds no
# time stamp; and its version resource, read back with the cross windres,
# names VERSION.
#
#   cmake -DOBJDUMP=i686-w64-mingw32-objdump -DWINDRES=i686-w64-mingw32-windres
#         -DVERSION=1.0.0 -DDLL=OzaChao.dll -P check_dll.cmake

cmake_minimum_required(VERSION 3.25)

set(system_dlls kernel32.dll msvcrt.dll)

function(objdump out)
  execute_process(COMMAND ${OBJDUMP} ${ARGN} ${DLL}
    OUTPUT_VARIABLE text RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "objdump ${ARGN} failed: ${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

objdump(headers -p)
string(REPLACE ";" "\\;" headers "${headers}")
string(REPLACE "\n" ";" lines "${headers}")

if(NOT headers MATCHES "file format pei-i386")
  fail("not an i386 PE file")
endif()
if(NOT headers MATCHES "Magic[ \t]+010b[ \t]+\\(PE32\\)")
  fail("not PE32")
endif()
if(NOT headers MATCHES "symbols stripped")
  fail("the symbol table is not stripped")
endif()

# Imports: one "DLL Name:" line per imported DLL.
foreach(line IN LISTS lines)
  if(line MATCHES "^\tDLL Name: (.+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" imported)
    if(NOT imported IN_LIST system_dlls)
      fail("imports ${CMAKE_MATCH_1}, which is not a Windows system DLL")
    endif()
  endif()
endforeach()

# Exports: the export address table gives each index's RVA; the name table
# that follows it gives each name's index.
set(section "")
set(exports "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Export Address Table --")
    set(section addresses)
  elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(section names)
  elseif(line STREQUAL "")
    set(section "")
  elseif(section STREQUAL "addresses" AND line MATCHES "^\t\\[ *([0-9]+)\\] \\+base\\[ *[0-9]+\\] ([0-9a-f]+) ")
    set(rva_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  elseif(section STREQUAL "names" AND line MATCHES "^\t\\[ *([0-9]+)\\] ([^ ]+)$")
    list(APPEND exports ${CMAKE_MATCH_2})
    set(export_rva_${CMAKE_MATCH_2} ${rva_${CMAKE_MATCH_1}})
  endif()
endforeach()
list(SORT exports)
if(NOT exports STREQUAL "Init;SA2ModInfo")
  fail("exports '${exports}', not exactly Init and SA2ModInfo")
endif()

# No time stamp, which would make every link a different file: the PE
# header's (at 8 into the header that the 32-bit value at 0x3C points to)
# and the export table's.
file(READ ${DLL} pe_offset OFFSET 60 LIMIT 4 HEX)
string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" pe_offset "${pe_offset}")
math(EXPR stamp_offset "0x${pe_offset} + 8")
file(READ ${DLL} stamp OFFSET ${stamp_offset} LIMIT 4 HEX)
if(NOT stamp STREQUAL "00000000")
  fail("its PE header holds the time stamp 0x${stamp} (little-endian bytes)")
endif()
if(NOT headers MATCHES "\nTime/Date stamp[ \t]+0\n")
  fail("its export table holds a time stamp")
endif()

objdump(sections -h)
if(sections MATCHES "\\.debug")
  fail("carries debug sections")
endif()

if(DEFINED export_rva_SA2ModInfo AND headers MATCHES "ImageBase[ \t]+([0-9a-f]+)")
  math(EXPR start "0x${CMAKE_MATCH_1} + 0x${export_rva_SA2ModInfo}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR stop "${start} + 40" OUTPUT_FORMAT HEXADECIMAL)
  objdump(dump -s --start-address=${start} --stop-address=${stop})
  string(REPLACE "\n" ";" dump_lines "${dump}")
  set(bytes "")
  foreach(line IN LISTS dump_lines)
    # " 6370e020 08000000 00000000 00000000 00000000  ................"
    if(line MATCHES "^ [0-9a-f]+ (([0-9a-f]+ ?)+)")
      string(REPLACE " " "" hex "${CMAKE_MATCH_1}")
      string(APPEND bytes "${hex}")
    endif()
  endforeach()
  string(REPEAT "00" 36 zeros)
  if(NOT bytes STREQUAL "08000000${zeros}")
    fail("SA2ModInfo holds ${bytes}, not 08000000 and 36 zero bytes")
  endif()
else()
  fail("SA2ModInfo's address cannot be found")
endif()

# windres reads the DLL's resource section back as resource script text.
execute_process(COMMAND ${WINDRES} --input-format=coff --output-format=rc ${DLL}
  OUTPUT_VARIABLE resources RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  fail("its resources cannot be read: ${error}")
else()
  string(REPLACE "." ", " numbers "${VERSION}")  # windres writes "1, 0, 0, 0"
  foreach(expected IN ITEMS
      "FILEVERSION ${numbers}, 0" "PRODUCTVERSION ${numbers}, 0"
      "VALUE \"FileVersion\", \"${VERSION}\"" "VALUE \"ProductVersion\", \"${VERSION}\""
      "VALUE \"OriginalFilename\", \"OzaChao.dll\"")
    string(FIND "${resources}" "${expected}" at)
    if(at EQUAL -1)
      fail("its version resource has no '${expected}'")
    endif()
  endforeach()
endif()

if(failures)
  message(FATAL_ERROR "${DLL}:\n${failures}")
endif()
message(STATUS "${DLL}: PE32 i386; exports ${exports}; SA2ModInfo 8 and zeros; version ${VERSION}")
