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
  if(SUITE_SANITIZE)
    # the code under test is instrumented in its own libraries; the test files themselves compile
    # uninstrumented and without debug information, which halves their compile time (the
    # sanitizers' runtime is still linked; gtest names a failure's file and line itself)
    target_compile_options(${T_NAME} PRIVATE -fno-sanitize=all -g0)
    target_sources(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/sanitizer_options.cpp)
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

# suite_unity_sources(<dir>): the program and library targets of <dir> and its subfolders compile
# the groups that batches.txt beside their sources lists (tools/unity_batches.py --sources) as one
# translation unit each; files not listed compile alone. Test binaries group their own files. A
# static library that a shared library links keeps its files apart: each shared object takes only
# the objects it uses, so a group would put the same globals into several of them.
function(suite_collect_targets dir out)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  set(all "")
  foreach(sub IN LISTS subdirs)
    suite_collect_targets(${sub} below)
    list(APPEND all ${below})
  endforeach()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  list(APPEND all ${targets})
  set(${out} ${all} PARENT_SCOPE)
endfunction()

function(suite_unity_sources dir)
  if(NOT SUITE_UNITY_SOURCES)
    return()
  endif()
  suite_collect_targets(${dir} targets)
  set(apart "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      get_target_property(links ${t} LINK_LIBRARIES)
      if(links)
        list(APPEND apart ${links})
      endif()
    endif()
  endforeach()
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(unity ${t} UNITY_BUILD)
    if(unity OR NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    if(type STREQUAL "STATIC_LIBRARY" AND t IN_LIST apart)
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    get_target_property(sdir ${t} SOURCE_DIR)
    set(folders "")
    foreach(s IN LISTS sources)
      if(NOT IS_ABSOLUTE "${s}")
        set(s ${sdir}/${s})
      endif()
      get_filename_component(f ${s} DIRECTORY)
      list(APPEND folders ${f})
    endforeach()
    list(REMOVE_DUPLICATES folders)
    set(grouped OFF)
    foreach(f IN LISTS folders)
      if(NOT EXISTS ${f}/batches.txt)
        continue()
      endif()
      set_property(DIRECTORY ${sdir} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f}/batches.txt)
      file(STRINGS ${f}/batches.txt lines REGEX "^[^#]")
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
      string(MAKE_C_IDENTIFIER "${rel}" fid)
      set(i 0)
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "[ \t]+" ";" files "${line}")
        list(TRANSFORM files PREPEND ${f}/)
        set_source_files_properties(${files} TARGET_DIRECTORY ${t} PROPERTIES UNITY_GROUP ${fid}_${i})
        math(EXPR i "${i} + 1")
        set(grouped ON)
      endforeach()
    endforeach()
    if(grouped)
      set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    endif()
  endforeach()
endfunction()

# suite_link_statically(<target>...): the optimised builds of the batch engines link their
# libraries statically, since a short run otherwise spends much of its time loading and relocating
# shared libraries. An engine that needs a library with no static archive links only the C++
# runtime statically. Debug and sanitizer builds keep the shared runtime (the sanitizers need it).
# The linker drops the sections no code reaches (of the static runtime mostly): a smaller image
# is touched in fewer pages at start-up.
function(suite_shared_dependencies target out)
  set(found "")
  get_target_property(libs ${target} LINK_LIBRARIES)
  get_target_property(ilibs ${target} INTERFACE_LINK_LIBRARIES)
  foreach(lib IN LISTS libs ilibs)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(TARGET ${lib})
      get_target_property(imported ${lib} IMPORTED)
      if(imported)
        list(APPEND found ${lib})
      else()
        suite_shared_dependencies(${lib} below)
        list(APPEND found ${below})
      endif()
    elseif(lib MATCHES "\\.so(\\.[0-9.]*)?$")
      list(APPEND found ${lib})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(suite_link_statically)
  if(SUITE_SANITIZE OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    return()
  endif()
  foreach(t IN LISTS ARGN)
    suite_shared_dependencies(${t} shared)
    if(shared)
      target_link_options(${t} PRIVATE -static-libstdc++ -static-libgcc)
    else()
      # a static program has no dynamic section to hold a search path, so none is set
      target_link_options(${t} PRIVATE -static)
      set_target_properties(${t} PROPERTIES SKIP_BUILD_RPATH ON INSTALL_RPATH "")
    endif()
    target_link_options(${t} PRIVATE -Wl,--gc-sections)
  endforeach()
endfunction()

# suite_order_functions(<target> <list> <library>...): the optimised build of a static engine
# places the functions that a typical run executes (<list>: one symbol a line) next to each
# other, so that a short run maps a few pages of code instead of touching nearly every page of
# the image. The target and the libraries named are compiled with a section per function; the
# gold linker (part of Debian's binutils) lays the listed sections out together, in the list's
# order (the C library's functions, which share sections, keep their places). Without gold the
# link is the usual one. A symbol the code no longer has is passed over.
function(suite_order_functions target list)
  if(SUITE_SANITIZE OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    return()
  endif()
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=gold" SUITE_LINKER_GOLD)
  if(NOT SUITE_LINKER_GOLD)
    return()
  endif()
  foreach(t IN ITEMS ${target} ${ARGN})
    target_compile_options(${t} PRIVATE -ffunction-sections)
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} symbols REGEX "^[^#]")
  set(sections "")
  foreach(s IN LISTS symbols)
    string(APPEND sections ".text.${s}\n.text.startup.${s}\n.text.hot.${s}\n")
  endforeach()
  set(order ${CMAKE_CURRENT_BINARY_DIR}/${target}.sections)
  file(WRITE ${order} "${sections}")
  target_link_options(${target} PRIVATE -fuse-ld=gold -Wl,--section-ordering-file=${order})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list})
endfunction()
