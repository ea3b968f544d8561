# The border suite as a Windows program: the shipped OzaChao.dll loaded by
# Windows' own LoadLibraryA, beside a stand-in "CWE" that is a real CWE.dll.
# CTest runs it under Wine with a prefix of its own in the build tree; where
# Wine cannot run here, the test is reported as skipped with the reason.

# The stand-in "CWE", and a CWE.dll without "RegisterDataFunc" in a folder of
# its own.
foreach(variant IN ITEMS cwe_stand_in cwe_without_export)
  add_library(${variant} MODULE windows/cwe_stand_in.cpp)
  target_link_libraries(${variant} PRIVATE oza_model)  # model_nodes.h
  target_include_directories(${variant} PRIVATE ${PROJECT_SOURCE_DIR}/mod)
  set_target_properties(${variant} PROPERTIES PREFIX "" OUTPUT_NAME CWE)
endforeach()
target_compile_definitions(cwe_without_export PRIVATE OZA_CWE_WITHOUT_EXPORT)
set_target_properties(cwe_without_export PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/cwe-without-export)

# HostMessage's page, inside the program's own image: the image starts one
# page below it, the page is its first section and the code follows; the
# program is not moved (no dynamic base), so the page is where the module
# calls.
set(host_message_section 0x426000)
math(EXPR image_base "${host_message_section} - 0x1000" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR code_start "${host_message_section} + 0x1000" OUTPUT_FORMAT HEXADECIMAL)
add_executable(mod_tests_windows evolution_test.cpp registration_test.cpp start_up_test.cpp
  windows/module_under_test_windows.cpp windows/windows_host.cpp windows/windows_only_test.cpp
  ${PROJECT_SOURCE_DIR}/support/model_writer.cpp)
target_include_directories(mod_tests_windows PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
  ${CMAKE_CURRENT_SOURCE_DIR}/windows ${PROJECT_SOURCE_DIR}/mod ${PROJECT_SOURCE_DIR}/host
  ${PROJECT_SOURCE_DIR}/support)
target_link_libraries(mod_tests_windows PRIVATE oza_model oza_model_files GTest::gtest_main
  GTest::gmock)
file(RELATIVE_PATH dll_from_program ${CMAKE_CURRENT_BINARY_DIR} ${PROJECT_BINARY_DIR}/mod/OzaChao.dll)
string(REPLACE "/" "\\\\" dll_from_program ${dll_from_program})
target_compile_definitions(mod_tests_windows PRIVATE
  OZA_HOST_MESSAGE_SECTION=${host_message_section}
  OZA_DLL_FROM_PROGRAM="${dll_from_program}")
target_link_options(mod_tests_windows PRIVATE -Wl,--disable-dynamicbase
  -Wl,--image-base=${image_base} -Wl,--section-start=.hostmsg=${host_message_section}
  -Wl,-Ttext=${code_start})
add_dependencies(mod_tests_windows OzaChao cwe_stand_in cwe_without_export)

# CTest runs the program under Wine, in one run: starting Wine costs far more
# than the tests do. Where Wine cannot run it here, the test is skipped with
# the reason. `wine --version` starts Wine's 32-bit loader, so it fails on a
# machine that cannot start 32-bit programs natively.
find_program(OZA_WINE wine)
set(wine_skip_reason "")
if(NOT OZA_WINE)
  set(wine_skip_reason "Wine is not installed (scripts/install-deps.sh installs it where 32-bit programs start natively)")
else()
  execute_process(COMMAND ${OZA_WINE} --version RESULT_VARIABLE wine_result
    OUTPUT_QUIET ERROR_QUIET)
  if(NOT wine_result EQUAL 0)
    set(wine_skip_reason "Wine cannot start here: this machine does not start 32-bit programs natively")
  endif()
endif()
if(wine_skip_reason)
  message(STATUS "The Windows border suite will be skipped: ${wine_skip_reason}")
  add_test(NAME mod.windows_border_suite
    COMMAND sh -c "echo 'skipped: ${wine_skip_reason}'; exit 77")
else()
  add_test(NAME mod.windows_border_suite
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/run_under_wine.sh ${CMAKE_BINARY_DIR}/wine-prefix
            $<TARGET_FILE:mod_tests_windows>)
  add_test(NAME mod.wine_leaves_tmpdir_alone
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/wine_tmpdir_test.sh
            ${PROJECT_SOURCE_DIR}/cmake/run_under_wine.sh ${CMAKE_BINARY_DIR}/wine-prefix
            $<TARGET_FILE:mod_tests_windows>)
endif()
set_tests_properties(mod.windows_border_suite PROPERTIES SKIP_RETURN_CODE 77)
