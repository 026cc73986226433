# Warnings for our own code only; third-party headers come in as system includes.
# MIREL_STRICT_WARNINGS adds the checks the code is meant to pass, as errors.
function(mirel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # Lock ownership as platform/mutex.h annotates it; only clang checks it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety -Werror=thread-safety)
  endif()
  if(MIREL_STRICT_WARNINGS)
    target_compile_options(${target} PRIVATE -Wshadow -Wconversion -Wsign-conversion
                           -Wold-style-cast -Wnon-virtual-dtor -Werror)
  endif()
endfunction()

# mirel_library(name SOURCES ... DEPS ... [PRIVATE_DEPS ...])
# A static library of one subsystem; headers are included as "net/url.h" from src/.
function(mirel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  mirel_warnings(${name})
endfunction()

# mirel_test(name SOURCES ... DEPS ... [ENVIRONMENT k=v ...] [WRAPPER cmd ...] [TIMEOUT s])
# One GoogleTest binary, each test case registered with ctest. Test data and helper
# programs are found through MIREL_SOURCE_DIR / MIREL_BINARY_DIR (their names end with
# MIREL_EXE_SUFFIX: ".exe" on Windows). A case that hangs is ended
# after TIMEOUT seconds (default MIREL_TEST_TIMEOUT: the slowest case takes a few seconds, ten
# times that under ThreadSanitizer on a loaded machine).
set(MIREL_TEST_TIMEOUT 120 CACHE STRING "Seconds a test case may run before ctest ends it")
function(mirel_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;ENVIRONMENT;WRAPPER" ${ARGN})
  # A Windows build has the tests of MIREL_WINDOWS_TESTS (tests/windows_tests.cmake) only;
  # the others need POSIX or OpenSSL helpers.
  if(WIN32 AND NOT name IN_LIST MIREL_WINDOWS_TESTS)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${MIREL_TEST_TIMEOUT})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  # Every test may use the shared helpers of tests/support (scratch folders, fakes).
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} mirel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    MIREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MIREL_BINARY_DIR="${PROJECT_BINARY_DIR}"
    MIREL_EXE_SUFFIX="${CMAKE_EXECUTABLE_SUFFIX}")
  mirel_warnings(${name})
  set(environment MIREL_SOURCE_DIR=${PROJECT_SOURCE_DIR} MIREL_BINARY_DIR=${PROJECT_BINARY_DIR} ${ARG_ENVIRONMENT})
  # The first folder below tests/ ("net", "engine", "launcher", ...) becomes the cases' label,
  # so a run can pick subsystems: ctest -L '^(net|engine)$' (tests/launcher/shell is "launcher").
  file(RELATIVE_PATH below_tests ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" group "${below_tests}")
  set_property(GLOBAL APPEND PROPERTY MIREL_TESTS_${group} ${name})
  # Every case runs without a network beyond loopback, so no fault of ours can reach another
  # host; cases are registered one by one but run under the wrappers (a private D-Bus session,
  # a virtual display) as well. The environment goes through env: an ENVIRONMENT property
  # would reach the discovered cases cut to its first variable.
  if(WIN32)
    # Under Wine, in a prefix of the tree's own (tests/support/with_wine.sh); the Linux
    # wrappers (keyring, display, library path) have no meaning there.
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
                 ${PROJECT_SOURCE_DIR}/tests/support/without_network.sh env ${environment}
                 ${PROJECT_SOURCE_DIR}/tests/support/with_wine.sh ${PROJECT_BINARY_DIR}/wine-prefix)
  else()
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
                 ${PROJECT_SOURCE_DIR}/tests/support/without_network.sh env ${environment}
                 ${ARG_WRAPPER})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${group} TIMEOUT ${ARG_TIMEOUT}
    TEST_PREFIX "${name}.")
endfunction()

# mirel_test_group_target(target group ...): one target that builds the test binaries of the
# given groups (see mirel_test), for a tree that runs only those.
function(mirel_test_group_target target)
  add_custom_target(${target})
  foreach(group ${ARGN})
    get_property(names GLOBAL PROPERTY MIREL_TESTS_${group})
    if(names)
      add_dependencies(${target} ${names})
    endif()
  endforeach()
endfunction()

# mirel_test_dependencies(test target ...): add_dependencies for a test made by mirel_test,
# doing nothing where the build has no such test (a Windows build, MIREL_WINDOWS_TESTS).
function(mirel_test_dependencies test)
  if(TARGET ${test})
    add_dependencies(${test} ${ARGN})
  endif()
endfunction()
