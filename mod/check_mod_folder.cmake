# Installs the build into a fresh folder, as a user lays out the mod, and
# checks that it holds exactly the mod folder: the DLL as built, a mod.ini
# that names it, and gd_PC/ with the text that names the four model files.
#
#   cmake -DBUILD_DIR=build/win32 -DPREFIX=some/empty/folder -DDLL=OzaChao.dll
#         -P check_mod_folder.cmake

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${error}")
endif()

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
if(NOT installed STREQUAL "OzaChao.dll;gd_PC/README.txt;mod.ini")
  fail("the folder holds '${installed}'")
endif()

file(SHA256 ${DLL} built)
file(SHA256 ${PREFIX}/OzaChao.dll copied)
if(NOT built STREQUAL copied)
  fail("OzaChao.dll is not the DLL as built")
endif()

file(STRINGS ${PREFIX}/mod.ini ini)
foreach(key IN ITEMS "^Name=." "^Description=." "^DLLFile=OzaChao.dll$")
  set(found ${ini})
  list(FILTER found INCLUDE REGEX "${key}")
  if(NOT found)
    fail("mod.ini has no line matching ${key}")
  endif()
endforeach()

file(READ ${PREFIX}/gd_PC/README.txt text)
foreach(name IN ITEMS OzaTorvikChao OzaTorvikShoes OzaPelliChao OzaPelliJewel)
  if(NOT text MATCHES "${name}\\.sa2mdl")
    fail("gd_PC/README.txt does not name ${name}.sa2mdl")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${PREFIX}:\n${failures}")
endif()
