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
  # tests/batches.txt lists groups of test files compiled as one translation unit each: the
  # headers are parsed and their templates instantiated once per group (tools/unity_batches.py
  # keeps the groups free of clashing file-scope names); files not listed compile alone
  list(GET T_SOURCES 0 first)
  get_filename_component(tdir ${first} DIRECTORY)
  set(batches ${tdir}/batches.txt)
  if(SUITE_UNITY_TESTS AND EXISTS ${batches})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${batches})
    set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    file(STRINGS ${batches} lines REGEX "^[^#]")
    set(i 0)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "[ \t]+" ";" files "${line}")
      list(TRANSFORM files PREPEND ${tdir}/)
      set_source_files_properties(${files} TARGET_DIRECTORY ${T_NAME}
        PROPERTIES UNITY_GROUP batch${i})
      math(EXPR i "${i} + 1")
    endforeach()
  endif()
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
