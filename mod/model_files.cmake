# The mod's model files for the build, read from the table in model_files.h so
# that the installed mod folder, its check and the sample mod folder name the
# same files as the module. Works in a project and in script mode (cmake -P).
#
#   include(mod/model_files.cmake)
#   oza_read_model_files()
#
# sets, in the table's order:
#   OZA_MODEL_FILE_PATHS       each stored name as a path under the mod folder,
#                              "gd_PC/OzaTorvikChao.sa2mdl"
#   OZA_MODEL_FILE_CONTENTS    what each file holds, "the Torvik chao"
#   OZA_MODEL_FILE_FOLDER      the one folder they lie in, "gd_PC"
#   OZA_MODEL_FILE_COUNT_WORD  how many there are, in words: "four"
# A table that is not in the form the header promises stops the build.
#
#   oza_write_model_files_readme(TEMPLATE OUTPUT)
#
# writes the text for the model files' folder: TEMPLATE with
# @OZA_MODEL_FILE_COUNT_WORD@ and @rows@, one row a file (its name, then what
# it holds, in two columns).

function(oza_read_model_files)
  set(header ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/model_files.h)
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    # A change to the table reconfigures the build.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  endif()
  file(READ ${header} text)
  if(NOT text MATCHES "std::to_array<ModelFileEntry>\\({\n([^;]*)\n}\\);")
    message(FATAL_ERROR "${header}: no table kModelFiles of one row a line")
  endif()
  string(REPLACE "\n" ";" rows "${CMAKE_MATCH_1}")

  set(paths "")
  set(contents "")
  set(folders "")
  foreach(row IN LISTS rows)
    if(NOT row MATCHES "^    {[A-Za-z]+, \"[a-z_]+\", \"([^\"]*)\", \"([^\"]*)\"},$")
      message(FATAL_ERROR "${header}: a row not in the table's form: ${row}")
    endif()
    set(holds ${CMAKE_MATCH_2})
    # The stored name as C++ writes it: "\\gd_PC\\A.sa2mdl", separators doubled.
    string(REPLACE "\\\\" "/" path "${CMAKE_MATCH_1}")
    if(NOT path MATCHES "^/([^\\]+)$")
      message(FATAL_ERROR "${header}: a stored name with an escape other than \\\\: ${row}")
    endif()
    set(path ${CMAKE_MATCH_1})
    get_filename_component(folder ${path} DIRECTORY)
    list(APPEND paths ${path})
    list(APPEND contents ${holds})
    list(APPEND folders "${folder}")
  endforeach()
  list(REMOVE_DUPLICATES folders)
  list(LENGTH folders folder_count)
  if(NOT folder_count EQUAL 1)
    message(FATAL_ERROR "${header}: the model files lie in more than one folder: ${folders}")
  endif()

  list(LENGTH paths count)
  set(words zero one two three four five six seven eight nine ten eleven twelve)
  list(LENGTH words known)
  if(count LESS known)
    list(GET words ${count} count_word)
  else()
    set(count_word ${count})
  endif()

  set(OZA_MODEL_FILE_PATHS ${paths} PARENT_SCOPE)
  set(OZA_MODEL_FILE_CONTENTS ${contents} PARENT_SCOPE)
  set(OZA_MODEL_FILE_FOLDER ${folders} PARENT_SCOPE)
  set(OZA_MODEL_FILE_COUNT_WORD ${count_word} PARENT_SCOPE)
endfunction()

function(oza_write_model_files_readme template output)
  set(widest 0)
  foreach(path IN LISTS OZA_MODEL_FILE_PATHS)
    get_filename_component(name ${path} NAME)
    string(LENGTH ${name} width)
    if(width GREATER widest)
      set(widest ${width})
    endif()
  endforeach()
  set(rows "")
  foreach(path holds IN ZIP_LISTS OZA_MODEL_FILE_PATHS OZA_MODEL_FILE_CONTENTS)
    get_filename_component(name ${path} NAME)
    string(LENGTH ${name} width)
    math(EXPR padding "${widest} - ${width} + 2")
    string(REPEAT " " ${padding} spaces)
    string(APPEND rows "  ${name}${spaces}${holds}\n")
  endforeach()
  configure_file(${template} ${output} @ONLY)
endfunction()
