# Helpers that give every project target the same language mode, warnings and
# (in the test configuration) sanitizers.
#
#   tovren_library(NAME [DEPS dep...])       a static library of the folder's *.cpp
#   tovren_executable(NAME SOURCES ... [DEPS dep...])
#   tovren_test(NAME [SOURCES ...] [DEPS dep...])  a GoogleTest program run by ctest;
#                                            without SOURCES, the folder's *.cpp

set(TOVREN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual -Wconversion
    -Wsign-conversion -Wnull-dereference -Wdouble-promotion -Wformat=2
    -Wimplicit-fallthrough)
set(TOVREN_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)

function(tovren_target_setup target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${TOVREN_WARNINGS}>)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(TOVREN_SANITIZE)
    target_compile_options(${target} PRIVATE ${TOVREN_SANITIZERS})
    target_link_options(${target} PUBLIC ${TOVREN_SANITIZERS})
  endif()
endfunction()

function(tovren_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT ARG_SOURCES)
    message(STATUS "${name}: no sources yet, not built")
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  tovren_target_setup(${name})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

function(tovren_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  tovren_target_setup(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

function(tovren_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  tovren_target_setup(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 900
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()

# A fuzz target: a file defining LLVMFuzzerTestOneInput. It is linked with the
# project's own mutation driver (tests/support/fuzz/fuzz_driver.cpp), so it builds
# with the project's compiler under the sanitizers, and ctest runs it for a
# bounded number of inputs over its seed folder:
#   tovren_fuzz_target(NAME SOURCES ... DEPS ... [SEEDS dir] [RUNS n])
function(tovren_fuzz_target name)
  cmake_parse_arguments(ARG "" "SEEDS;RUNS" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_RUNS)
    set(ARG_RUNS 20000)
  endif()
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/fuzz/fuzz_driver.cpp)
  tovren_target_setup(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set(seed_args)
  if(ARG_SEEDS)
    set(seed_args ${ARG_SEEDS})
  endif()
  add_test(NAME ${name} COMMAND ${name} -runs=${ARG_RUNS} -seed=1 ${seed_args})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
