# Helpers that give every project target the same language mode, warnings and
# (in the test configuration) sanitizers.
#
#   tovren_library(NAME [DEPS dep...])       a static library of the folder's *.cpp
#   tovren_executable(NAME SOURCES ... [DEPS dep...])
#   tovren_test(NAME [SOURCES ...] [DEPS dep...] [SHARDS n])
#                                            a GoogleTest program run by ctest;
#                                            without SOURCES, the folder's *.cpp;
#                                            SHARDS n: n ctest entries, see below
#   tovren_test_environment(NAME VAR=value...)  the environment of every ctest
#                                            entry of the program NAME
#   tovren_test_properties(NAME prop value...)  set_tests_properties on every
#                                            ctest entry of the program NAME
#
# A test program that starts tovren-headless needs, besides its tovren_test
# line, add_dependencies(NAME tovren-headless) and the compile definition
# TOVREN_HEADLESS_PATH="$<TARGET_FILE:tovren-headless>", and starts the
# program through tests/e2e/security/headless_driver.h (or with the
# environment of tests/support/child_environment.h): it then runs, with the
# programs it starts, under the small quarantine (tovren_child_test_environment).
#   tovren_fuzz_target(NAME DEPS ... [SOURCES ...] [SEEDS dir] [REGRESSIONS dir]
#                      [DICT file] [RUNS n] [MAX_LEN n])   see below
#
# The fuzz configuration (-DTOVREN_FUZZ=ON, clang 16 with libc++ 16) builds
# every project target with coverage instrumentation and the sanitizers, and
# the fuzz targets with libFuzzer. Test programs and executables are still
# declared (their folders are read as in every configuration) but left out of
# the default build; the target `fuzz_targets` builds every fuzz target.

set(TOVREN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual -Wconversion
    -Wsign-conversion -Wnull-dereference -Wdouble-promotion -Wformat=2
    -Wimplicit-fallthrough)
# GCC's -Wmaybe-uninitialized, on by -Wall, guesses after inlining at -O2:
# with Debian's GCC 12 it reported a value "may be used uninitialized"
# inside std::expected, std::optional and std::variant (libstdc++'s own
# storage of an engaged or empty value, read only after its flag is checked)
# in every optimized build, 23 reports of correct code and none of a real
# read. Reading a variable that is never set is still -Wuninitialized, which
# stays on; the sanitizer builds and the tests check the rest.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND TOVREN_WARNINGS -Wno-maybe-uninitialized)
endif()
# GCC 12 at -O3 (the Release build of make bench) reports writes and reads
# past an object, overlapping copies and subscripts out of bounds inside
# libstdc++'s string, vector, algorithm and tuple code once that code is
# inlined into ordinary uses of it (a literal joined to a string, a vector
# filled by push_back and insert, two tuples compared in an assertion): 118
# reports at 79 places of the tests, the benchmarks and the program, each at
# a line of the library, and with those left out the same places report the
# copies as overlapping (-Wrestrict, GCC's bug 105651). At -O2 it made four
# such reports, in two tests, whose code now avoids them. No pragma reaches
# them in that build: GCC keeps no diagnostic pragma of a precompiled header,
# and the library's code comes before any pragma of a file. So GCC before 13
# leaves these four warnings out of the Release build only; every other build
# (make build and the test configurations) keeps them, and so does the fuzz
# build's clang.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
   AND CMAKE_BUILD_TYPE STREQUAL "Release")
  list(APPEND TOVREN_WARNINGS -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict -Wno-array-bounds)
endif()
# -DTOVREN_WERROR=ON makes every warning in the project's own code (the
# program's sources, the tests, the tools, the benchmarks and the fuzz
# targets) an error; the Makefile's test configurations (make test, make
# test-sanitized) set it, so that a warning fails the tests' build and none
# comes back. Third-party code (the SQLCipher amalgamation, GoogleTest, the
# system headers) is compiled without these flags. Off by default and in
# make build: a newer compiler's new warning should not fail a user's first
# build of the program.
if(TOVREN_WERROR)
  list(APPEND TOVREN_WARNINGS -Werror)
endif()
set(TOVREN_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
# The test configurations (Debug, with or without the sanitizers) compile the
# program's own code (every library, the programs and the test support
# libraries, not the test programs' files) with -Og: at -O0 every call of a
# one-line accessor (a span's size, a string's data) is a real call (under
# the sanitizers with its own checks), and the sanitized tests spent about a
# fifth of their processor time there. -Og compiles these files no slower
# than -O0 and keeps every check of both sanitizers and every line of the
# reports; -O1 ran the tests no faster and compiled half as slowly again.
# The test programs' own files stay at -O0, which compiles them fastest.
set(TOVREN_CODE_OPTIMIZE "-Og" CACHE STRING
    "Optimization of the program's code in the test configurations (empty: the build type's)")
# The test programs' own files (the GoogleTest programs, not the program's
# code they test, nor the test support libraries, nor the fuzz targets) leave
# out UBSan's null and alignment checks, which instrument every member call
# and every reference bound in a test body: about a third of the test
# programs' compile time. A null pointer a test dereferences is still
# AddressSanitizer's report; every other check of both sanitizers stays in
# them, and the program's code keeps all of them.
set(TOVREN_TEST_PROGRAM_SANITIZERS -fno-sanitize=null,alignment)

# The libFuzzer runtime of Debian's clang is built against libstdc++, which
# the project's code (on libc++) does not otherwise bring in.
# libc++ 16 has no std::move_only_function, and its std::expected lays the
# has-value flag in the padding of the value or error; the header that every
# C++ file of the fuzz configuration reads first brings the one form of the
# former the project uses and gives the flag a byte of its own
# (tests/support/fuzz/libcxx16_compat.h).
set(TOVREN_FUZZ_COMPILE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer -O2 -g
    $<$<COMPILE_LANGUAGE:CXX>:-include${PROJECT_SOURCE_DIR}/tests/support/fuzz/libcxx16_compat.h>)
set(TOVREN_FUZZ_LINK -fsanitize=address,undefined)
set(TOVREN_FUZZER_LINK -fsanitize=fuzzer,address,undefined
    -Wl,--push-state,-Bdynamic -l:libstdc++.so.6 -Wl,--pop-state)

# Files that still define a name at namespace scope (also in an anonymous
# namespace) that another file of their target defines too: each is compiled
# on its own, outside its target's unity batches (see CMakeLists.txt), until
# the names differ. A path is relative to the project's root; an entry that
# names a target instead leaves all of that target's files out of the unity
# build.
set(TOVREN_FILE_BY_FILE
  src/application/import/analysis/prior_import_links.cpp
  src/application/import/analysis/restoration_candidates.cpp
  src/application/import/analysis/statement_matching.cpp
  src/application/import/commit/self_check.cpp
  src/application/import/commit/self_check_cards.cpp
  src/application/import/commit/self_check_generations.cpp
  src/application/import/commit/self_check_matches.cpp
  src/application/import/commit/self_check_phones.cpp
  src/application/import/commit/self_check_structure.cpp
  src/application/import/host/staging_steps.cpp
  src/application/import/preview/contacts_summary.cpp
  src/application/import/preview/findings_queries.cpp
  src/application/import/preview/staged_record.cpp
  src/application/import/preview/txn_summary.cpp
  src/application/workspace/maintenance/key_rotation.cpp
  tests/application/import/analysis/balance_chain_test.cpp
  tests/application/import/analysis/contact_restoration_test.cpp
  tests/commands/security_commands_test.cpp
  tests/infrastructure/workspace_files/directory_sweep_test.cpp
  tests/infrastructure/workspace_files/startup_cleanup_test.cpp)

# Precompiled headers: the standard library headers most files include and
# nlohmann-json (the test programs also GoogleTest) are parsed once per build
# folder into one precompiled header that every project target reuses, instead
# of once per translation unit. With nlohmann-json they declare the JSON
# instances that the library tovren_json_instances compiles once
# (cmake/pch/json_instances.h); every target reusing a precompiled header
# links it. The two targets tovren_pch and tovren_test_pch
# build them with the flags of every other target (a precompiled header is only
# used by a compile with the same code-generation flags; -Winvalid-pch reports
# one that is not). -DTOVREN_PCH=OFF parses the headers in every unit; the fuzz
# configuration never precompiles.
option(TOVREN_PCH "Precompile the common standard library, JSON and GoogleTest headers" ON)
set(TOVREN_PCH_HEADERS
  <algorithm> <array> <atomic> <charconv> <chrono> <condition_variable> <cstddef> <cstdint>
  <cstring> <expected> <filesystem> <fstream> <functional> <limits> <map> <memory> <mutex>
  <optional> <span> <string> <string_view> <thread> <utility> <variant> <vector>
  ${PROJECT_SOURCE_DIR}/cmake/pch/json_instances.h)

# Writes `content` to `path` only when it differs from what is there, so
# that configuring again rebuilds nothing.
function(tovren_write_if_changed path content)
  string(SHA256 wanted "${content}")
  set(existing "")
  if(EXISTS ${path})
    file(SHA256 ${path} existing)
  endif()
  if(NOT wanted STREQUAL existing)
    file(WRITE ${path} "${content}")
  endif()
endfunction()

# nlohmann-json's json.hpp ends with two user-defined literals ("..."_json
# and "..."_json_pointer), inline functions of the library's default type
# nlohmann::json (objects in a std::map), which the project never uses (its
# Json is ordered_json). GCC instantiates every template such a function
# names at the end of each translation unit that includes the header, used or
# not: the whole parser, lexer and DOM builder of that second JSON type, about
# half a second of every unit (a unit of nothing but the test programs'
# precompiled header compiled in 1.1 s with them, 0.55 s without). The
# precompiled headers therefore read, before the library's own header, a copy
# of it without the two literals, made here when the build is configured;
# every later #include <nlohmann/json.hpp> then finds the header's include
# guard set. The copy is the library's text otherwise unchanged; a json.hpp
# whose literals are not where this expects them is used as it is. Into
# `out`: the copy's path, or empty.
function(tovren_json_header_without_literals out)
  set(${out} "" PARENT_SCOPE)
  get_target_property(folders nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  set(original "")
  foreach(folder IN LISTS folders)
    if(NOT original AND EXISTS ${folder}/nlohmann/json.hpp)
      set(original ${folder}/nlohmann/json.hpp)
    endif()
  endforeach()
  if(NOT original)
    return()
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${original})
  file(READ ${original} text)
  set(literals_start "inline namespace literals\n{")
  set(literals_end "}  // namespace literals\n")
  set(using_start "#if JSON_USE_GLOBAL_UDLS\n    using nlohmann::literals::json_literals::operator")
  set(using_end "#endif\n")
  string(FIND "${text}" "${literals_start}" at_literals)
  string(FIND "${text}" "${literals_end}" at_literals_end)
  string(FIND "${text}" "${using_start}" at_using)
  if(at_literals EQUAL -1 OR at_literals_end LESS at_literals OR at_using LESS at_literals_end)
    message(STATUS "nlohmann/json.hpp: no literals to leave out of the precompiled headers")
    return()
  endif()
  string(SUBSTRING "${text}" ${at_using} -1 using_tail)
  string(FIND "${using_tail}" "${using_end}" at_using_end)
  string(LENGTH "${literals_end}" literals_end_length)
  string(LENGTH "${using_end}" using_end_length)
  math(EXPR after_literals "${at_literals_end} + ${literals_end_length}")
  math(EXPR between "${at_using} - ${after_literals}")
  math(EXPR after_using "${at_using_end} + ${using_end_length}")
  string(SUBSTRING "${text}" 0 ${at_literals} head)
  string(SUBSTRING "${text}" ${after_literals} ${between} middle)
  string(SUBSTRING "${using_tail}" ${after_using} -1 tail)
  set(copy ${PROJECT_BINARY_DIR}/pch/nlohmann/json.hpp)
  # A system header, as the original is: its text is not held to the
  # project's warnings.
  set(content "// ${original} without its user-defined literals (cmake/TovrenTargets.cmake).\n#pragma GCC system_header\n${head}${middle}${tail}")
  tovren_write_if_changed(${copy} "${content}")
  set(${out} ${copy} PARENT_SCOPE)
endfunction()

# The target whose precompiled header `target` reuses: tovren_pch, or
# tovren_test_pch for KIND test; created on first use.
function(tovren_reuse_pch target kind)
  if(NOT TOVREN_PCH OR TOVREN_FUZZ)
    return()
  endif()
  set(owner tovren_pch)
  get_property(json_copy GLOBAL PROPERTY TOVREN_PCH_JSON_COPY)
  get_property(json_copy_known GLOBAL PROPERTY TOVREN_PCH_JSON_COPY SET)
  if(NOT json_copy_known)
    tovren_json_header_without_literals(json_copy)
    set_property(GLOBAL PROPERTY TOVREN_PCH_JSON_COPY "${json_copy}")
  endif()
  set(headers ${json_copy} ${TOVREN_PCH_HEADERS})
  if(kind STREQUAL "test")
    set(owner tovren_test_pch)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  if(NOT TARGET ${owner})
    set(anchor ${PROJECT_BINARY_DIR}/pch/${owner}.cpp)
    file(CONFIGURE OUTPUT ${anchor} CONTENT "// Builds the precompiled header of ${owner}.\n")
    add_library(${owner} OBJECT ${anchor})
    tovren_target_setup(${owner} PCH none)
    target_precompile_headers(${owner} PRIVATE ${headers})
    if(kind STREQUAL "test")
      # GoogleTest's headers read the definitions its targets bring.
      target_link_libraries(${owner} PRIVATE GTest::gtest GTest::gmock)
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
  if(NOT TARGET tovren_json_instances)
    add_library(tovren_json_instances STATIC ${PROJECT_SOURCE_DIR}/cmake/pch/json_instances.cpp)
    tovren_target_setup(tovren_json_instances PCH none)
    target_link_libraries(tovren_json_instances PUBLIC nlohmann_json::nlohmann_json)
  endif()
  target_link_libraries(${target} PRIVATE tovren_json_instances)
endfunction()

# Sets up a project target. PCH test: it reuses the test programs'
# precompiled header (see tovren_reuse_pch); PCH none: none.
function(tovren_target_setup target)
  cmake_parse_arguments(SETUP "" "PCH" "" ${ARGN})
  if(NOT SETUP_PCH)
    set(SETUP_PCH library)
  endif()
  if(target IN_LIST TOVREN_FILE_BY_FILE)
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  else()
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE absolute)
      cmake_path(RELATIVE_PATH absolute BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relative)
      if(relative IN_LIST TOVREN_FILE_BY_FILE)
        set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  # -pthread (_REENTRANT) in every target, as GTK's flags bring it into the
  # shell's: one precompiled header then fits them all.
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${TOVREN_WARNINGS};-pthread>)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(TOVREN_FUZZ)
    target_compile_options(${target} PRIVATE ${TOVREN_FUZZ_COMPILE})
    target_link_options(${target} PUBLIC ${TOVREN_FUZZ_LINK})
  else()
    set(test_program_files OFF)
    if(SETUP_PCH STREQUAL "test" OR target STREQUAL "tovren_test_pch")
      set(test_program_files ON)
    endif()
    if(TOVREN_SANITIZE)
      target_compile_options(${target} PRIVATE ${TOVREN_SANITIZERS})
      target_link_options(${target} PUBLIC ${TOVREN_SANITIZERS})
      if(test_program_files)
        target_compile_options(${target} PRIVATE ${TOVREN_TEST_PROGRAM_SANITIZERS})
      endif()
    endif()
    if(NOT test_program_files AND TOVREN_CODE_OPTIMIZE AND TOVREN_TEST_CONFIGURATION)
      target_compile_options(${target} PRIVATE ${TOVREN_CODE_OPTIMIZE})
    endif()
  endif()
  if(NOT SETUP_PCH STREQUAL "none")
    tovren_reuse_pch(${target} ${SETUP_PCH})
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
  if(TOVREN_FUZZ)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

# A program with SHARDS n (n > 1; by default the program's line in
# cmake/TestSchedule.cmake, which also gives its COST) is registered as n
# ctest entries NAME-1ofn ... NAME-nofn; entry k runs the k-th of n disjoint
# slices of the program's tests (GoogleTest's GTEST_TOTAL_SHARDS and
# GTEST_SHARD_INDEX), so `ctest -j` spreads a long program over the cores.
# Every test of the program still runs exactly once. Properties of the
# program's ctest entries are set with tovren_test_properties, and the
# environment with tovren_test_environment, which keeps the shard variables.
set(TOVREN_TEST_ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0" "UBSAN_OPTIONS=print_stacktrace=1")
# AddressSanitizer keeps freed memory poisoned in a quarantine (256 MiB by
# default) before it hands it out again, so that a use after free is caught
# while the memory is still there. A smaller one catches the same faults in
# memory freed less than 16 MiB of releases ago, and the same overflows, leaks
# and undefined behaviour everywhere; what it saves is the memory and page
# faults of holding a quarter gibibyte of freed blocks in every process that
# creates or unlocks workspaces (each Argon2id derivation frees 64 MiB) and
# in every fork of one: about a sixth of the end-to-end programs' CPU time.
set(TOVREN_SMALL_QUARANTINE "quarantine_size_mb=16")

function(tovren_test name)
  cmake_parse_arguments(ARG "" "SHARDS" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  tovren_test_schedule(${name} scheduled)
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS ${scheduled_SHARDS})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  tovren_target_setup(${name} PCH test)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(entries)
  if(ARG_SHARDS GREATER 1)
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(index RANGE ${last})
      math(EXPR number "${index} + 1")
      set(entry ${name}-${number}of${ARG_SHARDS})
      add_test(NAME ${entry} COMMAND ${name} --gtest_brief=1)
      set_tests_properties(${entry} PROPERTIES
        TOVREN_SHARD_ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
      list(APPEND entries ${entry})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set(entries ${name})
  endif()
  set_property(TARGET ${name} PROPERTY TOVREN_CTEST_ENTRIES ${entries})
  set_tests_properties(${entries} PROPERTIES TIMEOUT 900)
  if(scheduled_COST GREATER 0)
    math(EXPR cost "${scheduled_COST} / ${ARG_SHARDS}")
    set_tests_properties(${entries} PROPERTIES COST ${cost})
  endif()
  tovren_test_environment(${name} ${TOVREN_TEST_ENVIRONMENT})
  # Read once the calling folder's CMakeLists.txt is done, so that its
  # add_dependencies and environments are known.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL tovren_child_test_environment [[${name}]])")
  if(TOVREN_FUZZ)
    # GoogleTest is built against libstdc++: the test programs run in the
    # test configuration only.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    set_tests_properties(${entries} PROPERTIES DISABLED ON)
  endif()
endfunction()

# A test program that drives a real tovren-headless: tovren_test's
# arguments, and the program built first, the end-to-end driver's folder
# (tests/e2e/security) on the include path and the program's path as
# TOVREN_HEADLESS_PATH, followed by the DEFINITIONS given.
function(tovren_headless_test name)
  cmake_parse_arguments(ARG "" "SHARDS" "SOURCES;DEPS;DEFINITIONS" ${ARGN})
  set(forwarded SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
  if(ARG_SHARDS)
    list(APPEND forwarded SHARDS ${ARG_SHARDS})
  endif()
  tovren_test(${name} ${forwarded})
  add_dependencies(${name} tovren-headless)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/e2e/security)
  target_compile_definitions(${name} PRIVATE TOVREN_HEADLESS_PATH="$<TARGET_FILE:tovren-headless>" ${ARG_DEFINITIONS})
endfunction()

# A test program that starts tovren-headless (add_dependencies(NAME
# tovren-headless) in its folder) passes its sanitizer options on to each
# program it starts (tests/support/child_environment.h), and those processes
# create, unlock and import workspaces over and over: every entry of such a
# program whose ASAN_OPTIONS name no quarantine runs with the small one
# (TOVREN_SMALL_QUARANTINE). Called at the end of the program's folder.
function(tovren_child_test_environment name)
  get_property(dependencies TARGET ${name} PROPERTY MANUALLY_ADDED_DEPENDENCIES)
  if(NOT "tovren-headless" IN_LIST dependencies)
    return()
  endif()
  get_property(entries TARGET ${name} PROPERTY TOVREN_CTEST_ENTRIES)
  foreach(entry IN LISTS entries)
    get_test_property(${entry} ENVIRONMENT environment)
    if(NOT environment MATCHES "(^|;)ASAN_OPTIONS=" OR environment MATCHES "quarantine_size_mb=")
      continue()
    endif()
    string(REGEX REPLACE "(^|;)ASAN_OPTIONS=([^;]*)" "\\1ASAN_OPTIONS=\\2:${TOVREN_SMALL_QUARANTINE}"
           environment "${environment}")
    set_tests_properties(${entry} PROPERTIES ENVIRONMENT "${environment}")
  endforeach()
endfunction()

# Every ctest entry's scratch folders (TMPDIR) live in the memory file system
# (tovren_memory_temp_folder) unless its environment names a TMPDIR of its
# own: no test cuts the power under its files, so the disk's syncs bought
# nothing but waits. On two cores the test programs spent about a quarter of
# their time waiting for them (committed_readers_test: 51 s on the disk, 38 s
# in memory, the same processor time). -DTOVREN_TEST_MEMORY_TEMP=OFF keeps
# the usual temporary folder.
option(TOVREN_TEST_MEMORY_TEMP "Give the tests' scratch folders to the memory file system" ON)

# The environment `environment` (a list) with the memory folder's TMPDIR
# added when it names none; into `out`.
function(tovren_with_memory_temp out environment)
  if(TOVREN_TEST_MEMORY_TEMP AND NOT environment MATCHES "(^|;)TMPDIR=")
    tovren_memory_temp_folder(folder)
    if(folder)
      list(APPEND environment "TMPDIR=${folder}")
    endif()
  endif()
  set(${out} "${environment}" PARENT_SCOPE)
endfunction()

function(tovren_test_environment name)
  get_property(entries TARGET ${name} PROPERTY TOVREN_CTEST_ENTRIES)
  foreach(entry IN LISTS entries)
    tovren_with_memory_temp(environment "${ARGN}")
    get_test_property(${entry} TOVREN_SHARD_ENVIRONMENT shard_environment)
    if(shard_environment)
      list(APPEND environment ${shard_environment})
    endif()
    set_tests_properties(${entry} PROPERTIES ENVIRONMENT "${environment}")
  endforeach()
endfunction()

# The memory file system's folder for the tests' scratch folders, which need
# no power-cut durability (a killed process loses nothing the system had been
# given; the stop harness drops unsynced writes itself): "/dev/shm" when it
# exists and has at least 2 GiB free (a container's default one holds only
# 64 MiB, less than the tests write side by side), else empty, so that they
# keep the usual temporary folder. Measured once, when the build is
# configured.
function(tovren_memory_temp_folder out)
  get_property(known GLOBAL PROPERTY TOVREN_MEMORY_TEMP_FOLDER SET)
  if(NOT known)
    set(folder "")
    if(IS_DIRECTORY /dev/shm)
      execute_process(COMMAND df -Pk /dev/shm OUTPUT_VARIABLE df_out RESULT_VARIABLE df_result ERROR_QUIET)
      if(df_result EQUAL 0 AND df_out MATCHES "\n[^ ]+ +[0-9]+ +[0-9]+ +([0-9]+)")
        if(CMAKE_MATCH_1 GREATER_EQUAL 2097152)
          set(folder /dev/shm)
        endif()
      endif()
    endif()
    set_property(GLOBAL PROPERTY TOVREN_MEMORY_TEMP_FOLDER "${folder}")
  endif()
  get_property(folder GLOBAL PROPERTY TOVREN_MEMORY_TEMP_FOLDER)
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

# The environment of a test program that forks or kills processes which
# have built a real workspace: a small AddressSanitizer quarantine keeps the
# copied address space (and the fork) cheap, and the scratch folders live in
# memory (tovren_memory_temp_folder). MEMORY_ONLY keeps the usual
# environment and takes only the memory folder.
function(tovren_crash_test_environment name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "MEMORY_ONLY" "" "")
  if(arg_MEMORY_ONLY)
    set(environment ${TOVREN_TEST_ENVIRONMENT})
  else()
    set(environment "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:${TOVREN_SMALL_QUARANTINE}"
        "UBSAN_OPTIONS=print_stacktrace=1")
  endif()
  tovren_memory_temp_folder(folder)
  if(folder)
    list(APPEND environment "TMPDIR=${folder}")
  endif()
  tovren_test_environment(${name} ${environment})
endfunction()

function(tovren_test_properties name)
  get_property(entries TARGET ${name} PROPERTY TOVREN_CTEST_ENTRIES)
  set_tests_properties(${entries} PROPERTIES ${ARGN})
endfunction()

# A fuzz target: a file defining LLVMFuzzerTestOneInput.
#   SOURCES      its files (default fuzz/STEM_fuzz.cpp);
#   SEEDS        folder of real inputs (kept in git, small; default
#                fuzz/STEM_seeds);
#   REGRESSIONS  folder of inputs that once failed (kept in git; default
#                fuzz/STEM_regressions);
#   DICT         libFuzzer dictionary of the format's tokens (default
#                fuzz/STEM.dict when that file exists);
#   RUNS         mutated inputs of the test run (default 20000);
#   MAX_LEN      longest input libFuzzer makes (default: its own choice).
# STEM is NAME without its "_fuzz" ending; paths are relative to the calling
# folder. In the test configuration the target is linked with the project's own
# mutation driver (tests/support/fuzz/fuzz_driver.cpp), so it builds with the
# project's compiler under the sanitizers, and ctest runs it over its seeds
# and regressions and then for RUNS mutated inputs. In the fuzz configuration
# it is linked with libFuzzer; ctest replays the seeds and regressions once,
# and scripts/fuzz.sh runs the coverage-guided search, reading the target's
# line of fuzz/targets.tsv in the build folder.
#
# Fuzzing a new reader of outside input, e.g. `thing_fuzz` in tests/AREA/:
#   1. tests/AREA/fuzz/thing_fuzz.cpp reads the input with the reader and
#      aborts on any breach of what the reader promises (not only crashes);
#   2. seeds in tests/AREA/fuzz/thing_seeds: real inputs made by the
#      project's own writers; for binary ones (or any the writers make) add
#      the folder's line to tests/support/fuzz/write_fuzz_seeds.cpp and run
#      `tovren_write_fuzz_seeds tests` (ctest checks they stay current); a
#      dictionary of the format's tokens in tests/AREA/fuzz/thing.dict;
#   3. the one line in tests/AREA/CMakeLists.txt:
#        tovren_fuzz_target(thing_fuzz DEPS tovren_the_reader_library)
#      adding RUNS n when 20000 mutated inputs take more than a few seconds
#      in the sanitizer test build;
#   4. the reader's name in the list of fuzzed readers in docs/developing.md ("Fuzzing").
# The manifest, `make fuzz`, the campaign's ledger, --summary and the ctest
# replays of both configurations pick the target up from that line.
function(tovren_fuzz_target name)
  cmake_parse_arguments(ARG "" "SEEDS;REGRESSIONS;DICT;RUNS;MAX_LEN" "SOURCES;DEPS" ${ARGN})
  string(REGEX REPLACE "_fuzz$" "" stem ${name})
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES fuzz/${stem}_fuzz.cpp)
  endif()
  if(NOT ARG_SEEDS)
    set(ARG_SEEDS fuzz/${stem}_seeds)
  endif()
  if(NOT ARG_REGRESSIONS)
    set(ARG_REGRESSIONS fuzz/${stem}_regressions)
  endif()
  if(NOT ARG_DICT AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${stem}.dict)
    set(ARG_DICT fuzz/${stem}.dict)
  endif()
  if(NOT ARG_RUNS)
    set(ARG_RUNS 20000)
  endif()
  set(inputs)
  # A regression folder exists once a first finding was kept. Until then the
  # folder that will hold it is watched, so that the build configures again
  # when it appears and the replays and the manifest take it in.
  foreach(folder IN ITEMS ${ARG_SEEDS} ${ARG_REGRESSIONS})
    cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    if(IS_DIRECTORY ${folder})
      list(APPEND inputs ${folder})
    else()
      cmake_path(GET folder PARENT_PATH parent)
      if(IS_DIRECTORY ${parent})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${parent})
      endif()
    endif()
  endforeach()
  add_executable(${name} ${ARG_SOURCES})
  tovren_target_setup(${name})
  if(NOT TOVREN_FUZZ)
    # The replay driver, compiled once for every target.
    if(NOT TARGET tovren_fuzz_driver)
      add_library(tovren_fuzz_driver STATIC ${PROJECT_SOURCE_DIR}/tests/support/fuzz/fuzz_driver.cpp)
      tovren_target_setup(tovren_fuzz_driver)
    endif()
    target_link_libraries(${name} PRIVATE tovren_fuzz_driver)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(TOVREN_FUZZ)
    target_link_options(${name} PRIVATE ${TOVREN_FUZZER_LINK})
    add_dependencies(fuzz_targets ${name})
    add_test(NAME ${name} COMMAND ${name} -runs=0 ${inputs})
    set(dict "-")
    if(ARG_DICT)
      cmake_path(ABSOLUTE_PATH ARG_DICT BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE dict)
    endif()
    set(max_len "-")
    if(ARG_MAX_LEN)
      set(max_len ${ARG_MAX_LEN})
    endif()
    list(JOIN inputs "," input_list)
    if(NOT input_list)
      set(input_list "-")
    endif()
    set_property(GLOBAL APPEND PROPERTY TOVREN_FUZZ_MANIFEST
      "${name}\t$<TARGET_FILE:${name}>\t${dict}\t${max_len}\t${input_list}")
  else()
    add_test(NAME ${name} COMMAND ${name} -runs=${ARG_RUNS} -seed=1 ${inputs})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# Writes fuzz/targets.tsv in the build folder: per fuzz target its name, its
# program, its dictionary, its longest input and its input folders (comma
# separated); "-" for none. Called once, after every folder was read.
function(tovren_write_fuzz_manifest)
  get_property(lines GLOBAL PROPERTY TOVREN_FUZZ_MANIFEST)
  list(JOIN lines "\n" text)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz/targets.tsv CONTENT "${text}\n")
endfunction()
