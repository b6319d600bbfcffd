# Shared helpers for the project's targets.

set(ORVELANE_WARNINGS -Wall -Wextra)
if(ORVELANE_WERROR)
  list(APPEND ORVELANE_WARNINGS -Werror)
endif()

# orvelane_library(name SOURCES ... [DEPS ...]): a static library of one folder.
function(orvelane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${ORVELANE_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# orvelane_program(name SOURCES ... [DEPS ...]): an executable.
function(orvelane_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${ORVELANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# orvelane_gtest(name SOURCES ... [DEPS ...] [TIMEOUT s] [PREFIX p]): a GoogleTest suite; every case is a
# ctest test named "<PREFIX or name>.<suite>.<case>" (a suite split off another keeps its cases' names),
# and "<name>.InOneProcessShuffled" runs them all in one process in a new order each time (the seed is in
# its output: `--gtest_shuffle --gtest_random_seed=N` repeats it), so that state one case leaves behind
# for the next shows. Label "in-one-process".
function(orvelane_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT;PREFIX" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT ARG_PREFIX)
    set(ARG_PREFIX ${name})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${ORVELANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # A shell a case builds without naming its port listens on a free one: the program a user runs beside
  # the suite holds the default.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${ARG_PREFIX}."
    PROPERTIES TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "ORVELANE_BIN_DIR=${CMAKE_BINARY_DIR}/bin;ORVELANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORVELANE_APPSHELL_PORT=0")
  add_test(NAME ${name}.InOneProcessShuffled COMMAND ${name} --gtest_shuffle)
  set_tests_properties(${name}.InOneProcessShuffled PROPERTIES
    TIMEOUT 900
    LABELS in-one-process
    ENVIRONMENT "ORVELANE_BIN_DIR=${CMAKE_BINARY_DIR}/bin;ORVELANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORVELANE_APPSHELL_PORT=0")
endfunction()

# orvelane_benchmark(name SOURCES ... [DEPS ...]): a Google Benchmark program under bench/ (not a test).
function(orvelane_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${ORVELANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
