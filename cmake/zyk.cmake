# Helpers shared by every library folder.
#
# zyk_library(<name> [STATIC] SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
#   Library target zyk_<name> built from libs/<name>; its headers are included
#   as <zyk/<name>/...>. Shared with ZYK_SHARED_LIBS (the dev preset), else
#   static; STATIC keeps it static always.
# zyk_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [NEEDS_DISPLAY])
#   GoogleTest executable; every test is labelled with the library folder.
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

# The library folder that the current source folder belongs to:
# libs/rak/tests/wgpu -> rak.
function(zyk_library_folder out)
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" ";" parts "${rel}")
  list(GET parts 0 top)
  if(top STREQUAL "libs")
    list(GET parts 1 name)
  else()
    set(name "${top}")
  endif()
  set(${out} "${name}" PARENT_SCOPE)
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
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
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

# The test label is the library folder's name (ctest -L utils).
function(zyk_test name)
  if(NOT ZYK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "NEEDS_DISPLAY" "" "SOURCES;DEPS;LABELS" ${ARGN})
  zyk_library_folder(folder)
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ZYK_WARNINGS} ${ZYK_TEST_COMPILE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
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
  gtest_discover_tests(${name}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    PROPERTIES ${props}
    DISCOVERY_TIMEOUT 60)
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
function(zyk_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT ZYK_BUILD_TESTS AND NOT ZYK_BUILD_FUZZERS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(ZYK_BUILD_FUZZERS)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_compile_options(${name} PRIVATE ${ZYK_WARNINGS} ${ZYK_TEST_COMPILE_OPTIONS})
    target_sources(${name} PRIVATE "${CMAKE_SOURCE_DIR}/cmake/fuzz_replay.cpp")
    if(ARG_CORPUS)
      zyk_library_folder(folder)
      add_test(NAME ${name}.corpus COMMAND ${name} "${ARG_CORPUS}")
      set_tests_properties(${name}.corpus PROPERTIES LABELS "${folder};fuzz")
    endif()
  endif()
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
