# Installs the build into a fresh folder, as a user lays out the mod, and
# checks that it holds exactly the mod folder: the DLL as built, a mod.ini
# that names it, the version and an author, the project's LICENSE, and gd_PC/
# with its README.txt as written (tests/mod holds that text to the module's
# table of model files).
#
#   cmake -DBUILD_DIR=build/win32 -DPREFIX=some/empty/folder -DDLL=OzaChao.dll
#         -DREADME=mod/gd_PC/README.txt -DLICENSE=LICENSE -DVERSION=1.0.0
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

set(readme gd_PC/README.txt)
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
set(expected LICENSE OzaChao.dll ${readme} mod.ini)
list(SORT expected)
if(NOT installed STREQUAL expected)
  fail("the folder holds '${installed}'")
endif()

file(SHA256 ${DLL} built)
file(SHA256 ${PREFIX}/OzaChao.dll copied)
if(NOT built STREQUAL copied)
  fail("OzaChao.dll is not the DLL as built")
endif()

file(STRINGS ${PREFIX}/mod.ini ini)
string(REPLACE "." "\\." version_pattern "${VERSION}")
foreach(key IN ITEMS "^Name=." "^Author=." "^Version=${version_pattern}$" "^Description=."
                     "^DLLFile=OzaChao.dll$")
  set(found ${ini})
  list(FILTER found INCLUDE REGEX "${key}")
  if(NOT found)
    fail("mod.ini has no line matching ${key}")
  endif()
endforeach()

file(SHA256 ${README} readme_written)
file(SHA256 ${PREFIX}/${readme} readme_installed)
if(NOT readme_written STREQUAL readme_installed)
  fail("${readme} is not ${README} as written")
endif()

file(SHA256 ${LICENSE} licence_written)
if(EXISTS ${PREFIX}/LICENSE)
  file(SHA256 ${PREFIX}/LICENSE licence_installed)
endif()
if(NOT licence_written STREQUAL licence_installed)
  fail("LICENSE is not the project's ${LICENSE}")
endif()

if(failures)
  message(FATAL_ERROR "${PREFIX}:\n${failures}")
endif()
