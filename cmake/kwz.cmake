# Time limits of the tests, in seconds, so that a hang fails within minutes with its test's
# name rather than holding CI until its own limit, each several times the longest run seen on
# eight cores loaded four times over and more, to leave room for a loaded two-core machine.
# Every suite and fuzz replay has the first (none took more than 90 s); the slow suites (*Slow,
# *Unsanitized), the program tests (*Program, which start the built program) and the other
# long suites LONG_SUITES names have the second (up to 290 s).
set(KWZ_TEST_TIMEOUT 600)
set(KWZ_LONG_TEST_TIMEOUT 1200)
set(KWZ_LONG_SUITES "(Slow|Unsanitized|Program)$|^(Console|TagWriteCrash|MissingStretch|LibraryLayout)$")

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
      set_tests_properties(fuzz-replay.${fname} PROPERTIES TIMEOUT ${KWZ_TEST_TIMEOUT})
    endif()
  endforeach()

  file(GLOB tests CONFIGURE_DEPENDS "${dir}/tests/*.cpp")
  if(tests AND NOT KWZ_FUZZ)
    list(TRANSFORM P_TEST_PCH PREPEND "${PROJECT_SOURCE_DIR}/")
    kwz_tests(${name}-tests "${dir}" "${tests}" LIBS ${name} ${P_TEST_DEPS} PCH ${P_TEST_PCH}
              SEPARATE ${P_SEPARATE})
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

# kwz_tests(<target> <package dir> <sources> [LIBS libraries...] [PCH headers...]
#           [SEPARATE sources...])
# GoogleTest programs over <sources>; CTest runs each suite as one test. <target> holds every
# suite but those named *Slow, and *Unsanitized ones that the sanitizers get in the way of: these
# live in <target>-slow, which only unsanitized configurations have and release-suites builds. A
# file holding both kinds goes into both programs, each listing only its own suites.
function(kwz_tests target dir sources)
  cmake_parse_arguments(T "" "" "LIBS;PCH;SEPARATE" ${ARGN})
  set(fast "")
  set(slow "")
  set(has_fast OFF)
  set(has_slow OFF)
  foreach(src IN LISTS sources)
    file(STRINGS "${src}" all REGEX "^TEST(_F|_P)?\\(")
    file(STRINGS "${src}" slow_hits REGEX "^TEST(_F|_P)?\\([A-Za-z0-9_]*(Slow|Unsanitized),")
    list(LENGTH all n_all)
    list(LENGTH slow_hits n_slow)
    if(n_all GREATER n_slow)
      set(has_fast ON)
    endif()
    if(n_slow GREATER 0)
      set(has_slow ON)
    endif()
    # Files without tests are the suites' shared helpers.
    if(n_all EQUAL 0 OR n_all GREATER n_slow)
      list(APPEND fast "${src}")
    endif()
    if(n_all EQUAL 0 OR n_slow GREATER 0)
      list(APPEND slow "${src}")
    endif()
  endforeach()
  if(has_fast)
    kwz_test_program(${target} "${dir}" "${fast}" "-*Slow.*:*Unsanitized.*" "${T_LIBS}" "${T_PCH}" "${T_SEPARATE}")
  endif()
  if(has_slow AND NOT KWZ_SANITIZE)
    kwz_test_program(${target}-slow "${dir}" "${slow}" "*Slow.*:*Unsanitized.*" "${T_LIBS}" "${T_PCH}" "${T_SEPARATE}")
    add_dependencies(release-suites ${target}-slow)
  endif()
endfunction()

# kwz_test_programs(<target> <variable>): the programs kwz_tests made for <target>.
function(kwz_test_programs target variable)
  set(found "")
  foreach(t IN ITEMS ${target} ${target}-slow)
    if(TARGET ${t})
      list(APPEND found ${t})
    endif()
  endforeach()
  set(${variable} ${found} PARENT_SCOPE)
endfunction()

function(kwz_test_program target dir sources filter libs pch separate)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${libs} GTest::gtest_main)
  # Tests may trust a release key and a CA made at test time (see kwz-update).
  set_property(TARGET ${target} PROPERTY KWZ_TEST_KEYS ON)
  # Test code is mostly framework and set-up: compiling it lightly and with one shared
  # precompiled header halves the build; the code under test keeps its own flags.
  target_compile_options(${target} PRIVATE -O0)
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <string> <vector> <filesystem> <cstdint> ${pch})
  target_compile_definitions(${target} PRIVATE
    KWZ_TEST_DATA="${dir}/tests/data"
    KWZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KWZ_SHARED_DIR="${KWZ_SHARED_DIR}")
  kwz_unity(${target} "${sources}" ${separate})
  set(suites "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "PROGRAM=$<TARGET_FILE:${target}>" -D "FILTER=${filter}"
            -D "WORKDIR=${CMAKE_CURRENT_BINARY_DIR}" -D "OUT=${suites}" -D "TIMEOUT=${KWZ_TEST_TIMEOUT}"
            -D "LONG_TIMEOUT=${KWZ_LONG_TEST_TIMEOUT}" -D "LONG_SUITES=${KWZ_LONG_SUITES}"
            -P "${PROJECT_SOURCE_DIR}/cmake/suite_tests.cmake"
    VERBATIM)
  set(include "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  file(WRITE "${include}" "if(EXISTS [==[${suites}]==])\n  include([==[${suites}]==])\n"
                          "else()\n  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
endfunction()
