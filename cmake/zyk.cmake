# Helpers shared by every library folder.
#
# zyk_library(<name> [STATIC] SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
#   Library target zyk_<name> built from libs/<name>; its headers are included
#   as <zyk/<name>/...>. Shared with ZYK_SHARED_LIBS (the dev preset), else
#   static; STATIC keeps it static always. A library with private headers
#   (see zyk_public_root) hands its users only its public include root; it
#   and the targets that link zyk_<name>_private (its own tests, benchmarks
#   and fuzzers) include from libs/<name> itself.
# zyk_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [NEEDS_DISPLAY] [TEST_FILTER <filter>]
#          [SHARDS <n>])
#   GoogleTest executable; every test is labelled with the library folder.
#   Each case is a ctest test of its own; with ZYK_TEST_BATCH=1 the cases
#   run together in <n> processes (default 1) first, and each case's test
#   reports its outcome there (cmake/batched_gtest.sh).
# zyk_benchmark(<name> SOURCES ... [DEPS ...])
#   Google Benchmark executable, built but not run by ctest.

set(ZYK_WARNINGS -Wall -Wextra -Werror)
# A unity source (the dev preset's CMAKE_UNITY_BUILD) includes several
# sources; GCC then takes a test fixture in one's anonymous namespace for a
# header's and warns about the test classes derived from it.
if(CMAKE_UNITY_BUILD)
  list(APPEND ZYK_WARNINGS -Wno-subobject-linkage)
endif()

# Test, benchmark and fuzz-replay programs: extra compile options (the dev
# preset gives -g1: line tables only, enough for the sanitizers' reports).
set(ZYK_TEST_COMPILE_OPTIONS "" CACHE STRING "Extra compile options of test, benchmark and fuzz-replay programs")
# Test and fuzz-replay programs: extra link options. The dev preset links
# them position-dependent (-no-pie): the sanitizers' data in a test program
# holds hundreds of thousands of addresses, which a position-independent
# program relocates, copying tens of megabytes, each time a test starts.
set(ZYK_TEST_LINK_OPTIONS "" CACHE STRING "Extra link options of test and fuzz-replay programs")
# mold links in a fraction of the time GNU ld takes (a sanitized test program
# in a quarter), here in one process and one thread: ninja runs links side by
# side already, and the link's CPU time stays with the build. The sanitizer
# builds pack their relative relocations, and the packed ones mold writes lack
# the C library's version mark and do not load: there only the
# position-dependent test programs, which have none, link with mold.
find_program(ZYK_MOLD ld.mold)
set(ZYK_MOLD_OPTIONS -fuse-ld=mold "LINKER:--no-fork,--threads=1")
if(ZYK_MOLD AND NOT ZYK_SANITIZERS)
  add_link_options(${ZYK_MOLD_OPTIONS})
elseif(ZYK_MOLD AND "-no-pie" IN_LIST ZYK_TEST_LINK_OPTIONS)
  list(APPEND ZYK_TEST_LINK_OPTIONS ${ZYK_MOLD_OPTIONS} "LINKER:-z,nopack-relative-relocs")
endif()
# The launcher of every GoogleTest case (see zyk_test).
set(ZYK_BATCHED_GTEST "${CMAKE_CURRENT_LIST_DIR}/batched_gtest.sh")

# The library folder that the current source folder (or the given one)
# belongs to: libs/rak/tests/wgpu -> rak, viewer/tests -> viewer.
function(zyk_library_folder out)
  set(folder "${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARGC GREATER 1)
    set(folder "${ARGV1}")
  endif()
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${folder}")
  string(REPLACE "/" ";" parts "${rel}")
  list(GET parts 0 top)
  if(top STREQUAL "libs")
    list(GET parts 1 name)
  else()
    set(name "${top}")
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# The include table (libs/include_graph.txt) read once: for each library its
# private folders (ZYK_TABLE_PRIVATE_<name>: "internal" anywhere, plus the
# folders of "private:") and the private headers its public headers include
# (ZYK_TABLE_EXPORTED_<name>, from "exported:").
set(ZYK_INCLUDE_TABLE "${CMAKE_SOURCE_DIR}/libs/include_graph.txt")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZYK_INCLUDE_TABLE}")
file(READ "${ZYK_INCLUDE_TABLE}" zyk_table_text)
string(REPLACE ";" "|" zyk_table_text "${zyk_table_text}")
string(REPLACE "\n" ";" zyk_table_lines "${zyk_table_text}")
foreach(line IN LISTS zyk_table_lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  if(NOT line MATCHES "^[ \t]*([a-z_0-9]+)[ \t]*:(.*)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(ZYK_TABLE_PRIVATE_${name} "")
  set(ZYK_TABLE_EXPORTED_${name} "")
  string(REPLACE "|" ";" clauses "${CMAKE_MATCH_2}")
  foreach(clause IN LISTS clauses)
    if(clause MATCHES "^[ \t]*(private|exported):(.*)$")
      set(kind "${CMAKE_MATCH_1}")
      string(STRIP "${CMAKE_MATCH_2}" words)
      string(REGEX REPLACE "[ \t]+" ";" words "${words}")
      if(kind STREQUAL "private")
        set(ZYK_TABLE_PRIVATE_${name} "${words}")
      else()
        set(ZYK_TABLE_EXPORTED_${name} "${words}")
      endif()
    endif()
  endforeach()
endforeach()

# Source paths of public headers reached through a public include root are
# those of the source tree, as for every other file ("At libs/<lib>/zyk/...").
# The last matching map wins, so these come after the source folder's maps.
set(ZYK_PUBLIC_ROOTS "${CMAKE_BINARY_DIR}/public_include")
add_compile_options("-fmacro-prefix-map=${ZYK_PUBLIC_ROOTS}/=libs/")
# ccache with a base folder hands the compiler paths relative to the build folder.
file(RELATIVE_PATH zyk_public_from_build "${CMAKE_BINARY_DIR}" "${ZYK_PUBLIC_ROOTS}")
add_compile_options("-fmacro-prefix-map=${zyk_public_from_build}/=libs/")

# zyk_public_root(<name> <out>)
#   For a library folder with private headers (folders named internal below
#   zyk/<name>/, and the folders the include table names "private:"), builds
#   its public include root ${ZYK_PUBLIC_ROOTS}/<name>: links to every other
#   header, and to the private headers the table names "exported:". <out> is
#   that folder, or empty for a library without private headers. Headers that
#   come or go re-run the configuration.
function(zyk_public_root name out)
  set(${out} "" PARENT_SCOPE)
  set(source "${CMAKE_CURRENT_SOURCE_DIR}")
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE "${source}"
    "${source}/zyk/${name}/*.hpp" "${source}/zyk/${name}/*.h" "${source}/zyk/${name}/*.inl")
  set(public "")
  set(has_private FALSE)
  foreach(header IN LISTS headers)
    string(REGEX REPLACE "^zyk/${name}/" "" below "${header}")
    string(REGEX MATCH "^[^/]+/" first "${below}")
    string(REGEX REPLACE "/$" "" first "${first}")
    if(below MATCHES "(^|/)internal/" OR (first AND first IN_LIST ZYK_TABLE_PRIVATE_${name}))
      set(has_private TRUE)
      if(NOT below IN_LIST ZYK_TABLE_EXPORTED_${name})
        continue()
      endif()
    endif()
    list(APPEND public "${header}")
  endforeach()
  foreach(exported IN LISTS ZYK_TABLE_EXPORTED_${name})
    if(NOT EXISTS "${source}/zyk/${name}/${exported}")
      message(FATAL_ERROR "include table: ${name} exports zyk/${name}/${exported}, which does not exist")
    endif()
  endforeach()
  if(NOT has_private)
    return()
  endif()
  set(root "${ZYK_PUBLIC_ROOTS}/${name}")
  # Links of headers that went away go too.
  file(GLOB_RECURSE existing LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  foreach(link IN LISTS existing)
    if(NOT link IN_LIST public)
      file(REMOVE "${root}/${link}")
    endif()
  endforeach()
  foreach(header IN LISTS public)
    if(NOT IS_SYMLINK "${root}/${header}")
      get_filename_component(folder "${root}/${header}" DIRECTORY)
      file(MAKE_DIRECTORY "${folder}")
      file(CREATE_LINK "${source}/${header}" "${root}/${header}" SYMBOLIC)
    endif()
  endforeach()
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

function(zyk_library name)
  cmake_parse_arguments(ARG "HEADER_ONLY;STATIC" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  set(target zyk_${name})
  if(ARG_HEADER_ONLY)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC_DEPS})
    return()
  endif()
  if(ZYK_SHARED_LIBS AND NOT ARG_STATIC)
    add_library(${target} SHARED ${ARG_SOURCES})
    # Every symbol must be found among the library's own dependencies, and
    # what static archives bring in (glslang, SPIRV-Tools, QuickJS, ...)
    # stays inside: the WebGPU library loaded at run time carries its own
    # copies of some of them. A library's calls of its own functions bind
    # inside it (-Bsymbolic-functions): no lookup through the program at load
    # time, as in the statically linked programs.
    target_link_options(${target} PRIVATE "LINKER:--no-undefined" "LINKER:--exclude-libs,ALL"
      "LINKER:-Bsymbolic-functions")
  else()
    add_library(${target} STATIC ${ARG_SOURCES})
  endif()
  zyk_public_root(${name} public_root)
  if(public_root)
    target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}" INTERFACE "${public_root}")
    add_library(${target}_private INTERFACE)
    target_include_directories(${target}_private INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${target}_private INTERFACE ${target})
  else()
    target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  target_compile_options(${target} PRIVATE ${ZYK_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# zyk_unity_apart(<source> ...): sources that stay units of their own in unity
# builds (the dev preset's): they define a name in an anonymous namespace
# that another source of the same target defines too. Call it in the folder
# that makes the target.
function(zyk_unity_apart)
  set_source_files_properties(${ARGN} DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# zyk_optimised_in_debug(<target>): the target's code is compiled with -O2 in
# the Debug build too, for the network and tracking code that every test
# which tracks faces or checks a network runs over real pictures, many times
# slower unoptimised under the sanitizers. The sanitizers and the debug
# information stay (-O2 only changes the code).
function(zyk_optimised_in_debug target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O2>)
endfunction()

# zyk_test_main: the main of every test program (cmake/test_main.cpp), made
# once, by the first test program that needs it.
set(ZYK_TEST_MAIN_SOURCE "${CMAKE_CURRENT_LIST_DIR}/test_main.cpp")
function(zyk_test_main_library)
  if(NOT TARGET zyk_test_main)
    add_library(zyk_test_main STATIC "${ZYK_TEST_MAIN_SOURCE}")
    target_compile_options(zyk_test_main PRIVATE ${ZYK_WARNINGS} ${ZYK_TEST_COMPILE_OPTIONS})
    target_link_libraries(zyk_test_main PUBLIC GTest::gtest)
  endif()
endfunction()

# The test label is the library folder's name (ctest -L utils).
function(zyk_test name)
  if(NOT ZYK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "NEEDS_DISPLAY" "TEST_FILTER;SHARDS" "SOURCES;DEPS;LABELS" ${ARGN})
  zyk_library_folder(folder)
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ZYK_WARNINGS} ${ZYK_TEST_COMPILE_OPTIONS})
  target_link_options(${name} PRIVATE ${ZYK_TEST_LINK_OPTIONS})
  zyk_test_main_library()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock zyk_test_main)
  target_compile_definitions(${name} PRIVATE
    ZYK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZYK_DEPS_DIR="${ZYK_DEPS_DIR}"
    ZYK_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  # Test discovery flattens lists, so extra labels join the folder's into one
  # label ("rak-wgpu"); ctest -L takes a regular expression, so both
  # "-L rak" and "-L wgpu" select it.
  set(labels ${folder} ${ARG_LABELS})
  list(REMOVE_DUPLICATES labels)
  list(JOIN labels "-" labels)
  set(props LABELS "${labels}")
  if(ARG_NEEDS_DISPLAY)
    list(APPEND props RESOURCE_LOCK display)
  endif()
  # TEST_FILTER (a --gtest_filter expression) leaves out tests that the
  # folder registers by itself, with properties of their own.
  set(filter)
  set(batch_filter)
  if(ARG_TEST_FILTER)
    set(filter TEST_FILTER "${ARG_TEST_FILTER}")
    set(batch_filter "--gtest_filter=${ARG_TEST_FILTER}")
  endif()
  # The batch tests: the program's cases in one process per shard, before
  # any case test of the program, which then reports its case's outcome
  # there. The program is the launcher's argument in every test command.
  # A batch test fails when its process ends in a failure that belongs to
  # no single case (a crash at exit, a leak found at the end, a sanitizer's
  # report in a passing case). The case tests only come after it (DEPENDS),
  # not as a fixture's: ctest would not run the tests of a fixture whose
  # setup failed and would count each of them as failed too.
  set(results "${CMAKE_CURRENT_BINARY_DIR}/${name}.batch")
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR "${ZYK_BATCHED_GTEST};${results}")
  set(shards 1)
  if(ARG_SHARDS)
    set(shards ${ARG_SHARDS})
  endif()
  math(EXPR last_shard "${shards} - 1")
  set(batches)
  foreach(shard RANGE ${last_shard})
    set(batch ${name}.batch)
    if(shards GREATER 1)
      set(batch ${name}.batch${shard})
    endif()
    add_test(NAME ${batch} COMMAND "${ZYK_BATCHED_GTEST}" batch "${results}" ${shard} ${shards} $<TARGET_FILE:${name}>
      ${batch_filter})
    set_tests_properties(${batch} PROPERTIES ${props} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    list(APPEND batches ${batch})
  endforeach()
  gtest_discover_tests(${name}
    ${filter}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    PROPERTIES ${props}
    TEST_LIST ${name}_TESTS
    # Listing the cases takes about a second, but a build on a machine short
    # of memory or cores can hold a freshly linked program far longer: the
    # build must not fail for it.
    DISCOVERY_TIMEOUT 900)
  # The discovered cases are known to ctest only, after the discovery's own
  # file (test discovery would flatten a list of batches given as a property).
  set(order "${CMAKE_CURRENT_BINARY_DIR}/${name}_batch_order.cmake")
  file(WRITE "${order}" "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES DEPENDS \"${batches}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${order}")
endfunction()

function(zyk_benchmark name)
  if(NOT ZYK_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ZYK_WARNINGS} ${ZYK_TEST_COMPILE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  # `zyk_benchmarks` builds every benchmark and what they need, nothing more.
  if(NOT TARGET zyk_benchmarks)
    add_custom_target(zyk_benchmarks)
  endif()
  add_dependencies(zyk_benchmarks ${name})
  target_compile_definitions(${name} PRIVATE
    ZYK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZYK_DEPS_DIR="${ZYK_DEPS_DIR}")
endfunction()

# zyk_fuzzer(<name> SOURCES ... [DEPS ...] [CORPUS <dir>])
#   A fuzz target defining LLVMFuzzerTestOneInput. With ZYK_BUILD_FUZZERS (the
#   `fuzz` preset, clang) it links libFuzzer; otherwise it links a small driver
#   that replays the corpus, and ctest runs that replay as a regression test.
#   ${CMAKE_BINARY_DIR}/zyk_fuzz_targets.txt names them all
#   (scripts/check_fuzz_build.sh reads it).
function(zyk_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT ZYK_BUILD_TESTS AND NOT ZYK_BUILD_FUZZERS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY ZYK_FUZZ_TARGETS ${name})
  if(ZYK_BUILD_FUZZERS)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_compile_options(${name} PRIVATE ${ZYK_WARNINGS} ${ZYK_TEST_COMPILE_OPTIONS})
    target_link_options(${name} PRIVATE ${ZYK_TEST_LINK_OPTIONS})
    target_sources(${name} PRIVATE "${CMAKE_SOURCE_DIR}/cmake/fuzz_replay.cpp")
    if(ARG_CORPUS)
      zyk_library_folder(folder)
      add_test(NAME ${name}.corpus COMMAND ${name} "${ARG_CORPUS}")
      set_tests_properties(${name}.corpus PROPERTIES LABELS "${folder};fuzz")
    endif()
  endif()
endfunction()

# zyk_seed_corpus_maker(<name> SOURCES ... [DEPS ...])
#   A program that writes a fuzz target's seed corpus, built with the tests:
#   run by the build into the build folder, or by hand over a committed corpus.
function(zyk_seed_corpus_maker name)
  if(NOT ZYK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ZYK_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# Compiles GLSL shader sources to SPIR-V at build time ("<dir>/<file name>.spv")
# under a custom target that test executables depend on.
function(zyk_spirv_shaders target dir)
  find_program(ZYK_GLSLANG_VALIDATOR glslangValidator REQUIRED)
  set(outputs)
  foreach(source IN LISTS ARGN)
    get_filename_component(name "${source}" NAME)
    set(output "${dir}/${name}.spv")
    add_custom_command(OUTPUT "${output}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}"
      COMMAND "${ZYK_GLSLANG_VALIDATOR}" -V -s "${source}" -o "${output}"
      DEPENDS "${source}"
      VERBATIM)
    list(APPEND outputs "${output}")
  endforeach()
  add_custom_target(${target} DEPENDS ${outputs})
endfunction()

# zyk_write_target_table()
#   Writes ${CMAKE_BINARY_DIR}/zyk_targets.txt at generation time, read by the
#   include-graph tests: for each library zyk_<lib> the libraries it links
#   ("library <lib>: <libraries>"), and for each compiled target its folder
#   (the library folder, or tools/viewer), whether it is test code (it lies in
#   a tests/, benchmarks/ or fuzz/ folder) and the include folders it compiles
#   with, those its dependencies hand it included
#   ("target <name> <folder> code|test <folder>|<folder>|...").
function(zyk_write_target_table)
  set(targets "")
  set(folders "${CMAKE_SOURCE_DIR}")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(here DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(below DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    list(APPEND targets ${here})
    list(APPEND folders ${below})
  endwhile()
  set(text "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${source_dir}")
    zyk_library_folder(folder "${source_dir}")
    # Test support libraries are declared beside the library but built
    # from its tests/ folder: the first source tells.
    get_target_property(sources ${target} SOURCES)
    list(GET sources 0 first)
    cmake_path(ABSOLUTE_PATH first BASE_DIRECTORY "${source_dir}")
    file(RELATIVE_PATH first "${CMAKE_SOURCE_DIR}" "${first}")
    set(kind code)
    if("${rel}/;${first}" MATCHES "(^|/)(tests|benchmarks|fuzz)/")
      set(kind test)
    endif()
    if(rel STREQUAL "libs/${folder}" AND target STREQUAL "zyk_${folder}")
      get_target_property(links ${target} LINK_LIBRARIES)
      set(libraries "")
      foreach(link IN LISTS links)
        if(link MATCHES "^zyk_([a-z_0-9]+)$")
          if(IS_DIRECTORY "${CMAKE_SOURCE_DIR}/libs/${CMAKE_MATCH_1}")
            list(APPEND libraries "${CMAKE_MATCH_1}")
          endif()
        endif()
      endforeach()
      list(SORT libraries)
      list(JOIN libraries " " libraries)
      string(APPEND text "library ${folder}: ${libraries}\n")
    endif()
    string(APPEND text "target ${target} ${folder} ${kind} $<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,|>\n")
  endforeach()
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/zyk_targets.txt" CONTENT "${text}")
endfunction()
