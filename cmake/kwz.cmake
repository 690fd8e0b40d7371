# kwz_package(<name> [DEPS targets...] [TEST_DEPS targets...] [TEST_PCH headers...]
#             [SEPARATE files...])
# Builds <name>/src/**/*.cpp into the static library <name>,
# <name>/tests/*.cpp into <name>-tests, and each <name>/fuzz/<target>.cpp into a fuzz
# target: a libFuzzer binary in KWZ_FUZZ builds, otherwise a replay program that runs
# the committed corpus <name>/fuzz/corpus/<target>/ as a test. TEST_PCH names headers
# most of the package's tests include, to precompile with the framework's. With KWZ_UNITY the
# library and the tests are compiled a few files at a time, except the files SEPARATE names
# (relative to the package), whose local names clash with a neighbour's, and the vector
# kernels, which need their own instruction sets.
function(kwz_package name)
  cmake_parse_arguments(P "" "" "DEPS;TEST_DEPS;TEST_PCH;SEPARATE" ${ARGN})
  set(dir "${CMAKE_CURRENT_SOURCE_DIR}")
  list(TRANSFORM P_SEPARATE PREPEND "${dir}/")
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/src/*.cpp")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${P_DEPS} Threads::Threads)
  kwz_unity(${name} "${srcs}" ${P_SEPARATE})

  file(GLOB fuzzers CONFIGURE_DEPENDS "${dir}/fuzz/*.cpp")
  foreach(f IN LISTS fuzzers)
    get_filename_component(fname "${f}" NAME_WE)
    if(KWZ_FUZZ)
      add_executable(fuzz-${fname} "${f}")
      target_link_options(fuzz-${fname} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(fuzz-${fname} PRIVATE ${name})
    else()
      add_executable(fuzz-${fname}-replay "${f}" $<TARGET_OBJECTS:kwz-fuzz-replay-main>)
      target_link_libraries(fuzz-${fname}-replay PRIVATE ${name})
      add_test(NAME fuzz-replay.${fname} COMMAND fuzz-${fname}-replay "${dir}/fuzz/corpus/${fname}")
    endif()
  endforeach()

  file(GLOB tests CONFIGURE_DEPENDS "${dir}/tests/*.cpp")
  if(tests AND NOT KWZ_FUZZ)
    kwz_tests(${name}-tests "${dir}" "${tests}" ${name} ${P_TEST_DEPS})
    list(TRANSFORM P_TEST_PCH PREPEND "${PROJECT_SOURCE_DIR}/")
    target_precompile_headers(${name}-tests PRIVATE ${P_TEST_PCH})
    kwz_unity(${name}-tests "${tests}" ${P_SEPARATE})
  endif()
endfunction()

# kwz_unity(<target> <sources> [separate sources...])
# With KWZ_UNITY, compiles the target's sources a few at a time, except the separate ones and
# vector kernels: the instruction sets they are built for must not reach the code beside them.
function(kwz_unity target sources)
  if(NOT KWZ_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
  foreach(src IN LISTS sources)
    file(STRINGS "${src}" simd REGEX "immintrin|emmintrin|target\\(\"|_lanes\\.h")
    if(simd OR src IN_LIST ARGN)
      set_source_files_properties("${src}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# kwz_tests(<target> <package dir> <sources> [libraries...])
# A GoogleTest program over <sources>, linked with the libraries, whose tests CTest finds.
function(kwz_tests target dir sources)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest_main)
  # Tests may trust a release key and a CA made at test time (see kwz-update).
  set_property(TARGET ${target} PROPERTY KWZ_TEST_KEYS ON)
  # Test code is mostly framework and set-up: compiling it lightly and with one shared
  # precompiled header halves the build; the code under test keeps its own flags.
  target_compile_options(${target} PRIVATE -O0)
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <string> <vector> <filesystem> <cstdint>)
  target_compile_definitions(${target} PRIVATE
    KWZ_TEST_DATA="${dir}/tests/data"
    KWZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KWZ_SHARED_DIR="${KWZ_SHARED_DIR}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  # Suites named *Slow, and *Unsanitized ones that the sanitizers get in the way of, run in a
  # Release build: release-suites builds just the programs that hold them.
  foreach(src IN LISTS sources)
    file(STRINGS "${src}" hits REGEX "^TEST(_F|_P)?\\([A-Za-z0-9_]*(Slow|Unsanitized),")
    if(hits)
      add_dependencies(release-suites ${target})
      break()
    endif()
  endforeach()
endfunction()
