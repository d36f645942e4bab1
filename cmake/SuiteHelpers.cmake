# suite_add_tests(NAME <binary> SOURCES <files...> LIBS <libs...> [WORKDIR <dir>] [QT])
# One GoogleTest binary per tests/ folder, registered with CTest test by test.
# QT: the tests run on Qt's offscreen platform (no display needed).
# SUITE_SOURCE_DIR (the repository root) is passed to the tests as a define so
# that fixtures and shared reference data can be found from any build folder.
function(suite_add_tests)
  if(NOT SUITE_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "QT" "NAME;WORKDIR" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # the test framework's headers are parsed once per test binary
  target_precompile_headers(${T_NAME} PRIVATE <gtest/gtest.h> <gmock/gmock.h>
    <string> <vector> <map> <sstream> <fstream> <filesystem> <functional> <memory>)
  target_compile_definitions(${T_NAME} PRIVATE
    SUITE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    SUITE_BINARY_DIR="${PROJECT_BINARY_DIR}"
    SUITE_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT T_WORKDIR)
    set(T_WORKDIR ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(props ENVIRONMENT "LC_ALL=C")
  if(T_QT)
    # a second variable through its own property: a list value would be split on discovery
    list(APPEND props ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:offscreen")
  endif()
  # parameterised tests are named by their name generators (or their index), never by the
  # bytes of the parameter
  gtest_discover_tests(${T_NAME} WORKING_DIRECTORY ${T_WORKDIR} NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()
