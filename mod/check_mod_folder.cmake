# Installs the build into a fresh folder, as a user lays out the mod, and
# checks that it holds exactly the mod folder: the DLL as built, a mod.ini
# that names it, the version and an author, and gd_PC/ with the text that
# names every model file of the module's table (model_files.h).
#
#   cmake -DBUILD_DIR=build/win32 -DPREFIX=some/empty/folder -DDLL=OzaChao.dll
#         -DVERSION=1.0.0 -P check_mod_folder.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/model_files.cmake)
oza_read_model_files()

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

set(readme ${OZA_MODEL_FILE_FOLDER}/README.txt)
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
set(expected OzaChao.dll ${readme} mod.ini)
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

file(READ ${PREFIX}/${readme} text)
foreach(path holds IN ZIP_LISTS OZA_MODEL_FILE_PATHS OZA_MODEL_FILE_CONTENTS)
  get_filename_component(name ${path} NAME)
  foreach(part IN ITEMS "${name}" "${holds}")
    string(FIND "${text}" "${part}" at)
    if(at EQUAL -1)
      fail("${readme} does not say '${part}'")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "${PREFIX}:\n${failures}")
endif()
