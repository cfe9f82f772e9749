# kt_shared_module(target): a deliverable shared library named as the system
# names it ("ktwinsup.so", no "lib" prefix), staged beside the programs.
function(kt_shared_module target)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${KT_STAGE_BIN}
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
endfunction()

# kt_program(target): a program staged in win/x86_64 that finds the
# deliverables beside it.
function(kt_program target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${KT_STAGE_BIN}
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
endfunction()

# kt_add_tests(component, include_dir, sources, support_sources, libs...): one
# GoogleTest program per source, named <component>_<file>, registered with
# CTest. One program per file keeps each file's process state (the global
# record) apart from the others'. Sets KT_TEST_TARGETS in the caller.
function(kt_add_tests component include_dir test_sources support_sources)
  string(REPLACE "+" "p" component ${component})
  set(targets "")
  foreach(src ${test_sources})
    get_filename_component(name ${src} NAME_WE)
    set(target ${component}_${name})
    add_executable(${target} ${src} ${support_sources})
    target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main pthread)
    target_include_directories(${target} PRIVATE ${include_dir})
    set_target_properties(${target} PROPERTIES BUILD_RPATH "${KT_STAGE_BIN}")
    # Tests that run the staged programs find them here.
    target_compile_definitions(${target} PRIVATE KT_STAGE_DIR="${KT_STAGE}"
                               KT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    # KT_TEST_PREFIX (caller's, optional) tells apart the tests of one file
    # built more than once. The end-to-end tests start several sanitized
    # agents and peers; on a small or busy machine they need minutes, and
    # those that run whole backups and restores more (KT_TEST_TIMEOUT).
    if(NOT DEFINED KT_TEST_TIMEOUT)
      set(KT_TEST_TIMEOUT 300)
    endif()
    gtest_discover_tests(${target} TEST_PREFIX "${KT_TEST_PREFIX}" DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${KT_TEST_TIMEOUT})
    list(APPEND targets ${target})
  endforeach()
  set(KT_TEST_TARGETS ${targets} PARENT_SCOPE)
endfunction()

# kt_tests(dir, libs...): the tests of a folder, *_test.cpp in dir/test, with
# the shared fixtures of dir/test/support.
function(kt_tests dir)
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/test/*_test.cpp)
  file(GLOB support_sources CONFIGURE_DEPENDS ${dir}/test/support/*.cpp)
  get_filename_component(component ${dir} NAME)
  kt_add_tests(${component} ${dir}/test "${test_sources}" "${support_sources}" ${ARGN})
  set(KT_TEST_TARGETS ${KT_TEST_TARGETS} PARENT_SCOPE)
endfunction()

# kt_library_tests(dir, libs...): the tests of a library kept in facility
# folders, dir/<facility>/test/*_test.cpp, all sharing the fixtures of
# dir/test/support; the programs are named after the library, not the folder.
function(kt_library_tests dir)
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*/test/*_test.cpp)
  file(GLOB support_sources CONFIGURE_DEPENDS ${dir}/test/support/*.cpp)
  get_filename_component(component ${dir} NAME)
  kt_add_tests(${component} ${dir}/test "${test_sources}" "${support_sources}" ${ARGN})
  set(KT_TEST_TARGETS ${KT_TEST_TARGETS} PARENT_SCOPE)
endfunction()
