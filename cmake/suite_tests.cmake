# Lists a GoogleTest program's suites as CTest tests, one process per suite (a suite that
# selects nothing fails): starting an instrumented test program costs about a second of
# processor time, which one process per test paid some 1,400 times a run. Each suite has the
# time limit TIMEOUT, or LONG_TIMEOUT when its name matches the regular expression LONG_SUITES
# (seconds; see kwz.cmake). Run after linking:
#   cmake -D PROGRAM=<program> -D FILTER=<gtest filter> -D WORKDIR=<dir> -D OUT=<file>
#         -D TIMEOUT=<s> -D LONG_TIMEOUT=<s> -D LONG_SUITES=<regex> -P suite_tests.cmake
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests "--gtest_filter=${FILTER}"
                WORKING_DIRECTORY "${WORKDIR}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} could not list its tests (${status})")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  # Suites start in the first column ("Suite." or "Prefix/Suite."), their tests are indented.
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
  else()
    continue()
  endif()
  if(NOT suite MATCHES "(^|/)DISABLED_")
    # A parameterised suite's instances ("Prefix/Suite") share the suite's limit.
    string(REGEX REPLACE "^.*/" "" name "${suite}")
    set(limit ${TIMEOUT})
    if(name MATCHES "${LONG_SUITES}")
      set(limit ${LONG_TIMEOUT})
    endif()
    string(APPEND script
      "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]\n"
      "                     FAIL_REGULAR_EXPRESSION [==[Running 0 tests]==] TIMEOUT ${limit})\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${script}")
