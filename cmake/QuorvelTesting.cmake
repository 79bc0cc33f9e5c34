# quorvel_add_test(<name> SOURCES ... LIBS ... [LABELS unit|integration|e2e] [PROPERTIES ...])
# Builds one GoogleTest program and registers each of its tests with CTest; in a
# cross build the whole program is one CTest test, run once under the emulator.
if(QUORVEL_BUILD_TESTS)
  enable_testing()
  if(CMAKE_CROSSCOMPILING)
    include(QuorvelCrossGTest)
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()

function(quorvel_add_test name)
  if(NOT QUORVEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} quorvel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" ${T_PROPERTIES})
    # The DLLs that lie beside the program (the speech library) are found there.
    string(REPLACE "/" "\\" _app_dir "Z:${QUORVEL_APP_DIR}")
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "WINEPATH=${_app_dir}")
  else()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${T_LABELS}" ${T_PROPERTIES})
  endif()
endfunction()

# quorvel_add_e2e_test(<name> SCRIPT <file.test.mjs> TIMEOUT <s> LOCKS ... ENVIRONMENT ...)
# One node test file of tests/e2e, its tests one at a time: they drive real
# programs that share a port, a spreadsheet program or a registration.
function(quorvel_add_e2e_test name)
  cmake_parse_arguments(E "" "SCRIPT;TIMEOUT" "LOCKS;ENVIRONMENT" ${ARGN})
  add_test(NAME ${name}
    COMMAND node --test --test-concurrency=1 ${E_SCRIPT}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/e2e)
  set_tests_properties(${name} PROPERTIES
    LABELS e2e
    TIMEOUT ${E_TIMEOUT}
    RESOURCE_LOCK "${E_LOCKS}"
    ENVIRONMENT "${E_ENVIRONMENT}")
endfunction()
