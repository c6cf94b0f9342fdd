# What test suites need from outside the build (packages, node_modules, the collected fonts),
# all of which scripts/setup installs. CTest checks them before it lists or runs anything and
# stops with the list of what is missing, so a suite never drops out of a run unnoticed; the
# check runs at ctest time, so running scripts/setup afterwards is enough. Setting
# QUIBBET_TESTS_PARTIAL=1 lets ctest go on with the rest, the list printed as a warning, and each
# suite that needs a missing piece fails naming it instead of running without it.
#
# Nor does a run that left cases out pass: an entry whose output shows a skipped case
# (GoogleTest's "[  SKIPPED ]", node's "skipped N", Vitest's "N skipped"), a case marked to do
# (node's "todo N", Vitest's "N todo": node passes a todo case even when it throws) or a
# GoogleTest run of no case at all ("0 tests from", as a filter that selects nothing gives) fails,
# unless qb_test_may_skip lists it with the reason its cases depend on the machine.

# qb_test_needs(<suite> [FILES <path>...] [PROGRAMS <name>...])
function(qb_test_needs suite)
  cmake_parse_arguments(ARG "" "" "FILES;PROGRAMS" ${ARGN})
  foreach(f ${ARG_FILES})
    set_property(GLOBAL APPEND PROPERTY QB_TEST_NEEDS "FILE|${f}|${suite}")
  endforeach()
  foreach(p ${ARG_PROGRAMS})
    set_property(GLOBAL APPEND PROPERTY QB_TEST_NEEDS "PROGRAM|${p}|${suite}")
  endforeach()
endfunction()

# qb_test_may_skip(<entry> <reason>): the entry's skipped cases pass; the reason says which and why.
function(qb_test_may_skip entry reason)
  set_property(GLOBAL APPEND PROPERTY QB_TESTS_MAY_SKIP ${entry})
endfunction()

# Writes the check, one entry per requirement naming the suites that need it.
function(qb_finish_test_needs)
  find_program(QB_SH sh REQUIRED)
  get_property(needs GLOBAL PROPERTY QB_TEST_NEEDS)
  set(keys "")
  foreach(n ${needs})
    string(REGEX REPLACE "\\|[^|]*$" "" key "${n}")
    string(REGEX REPLACE "^.*\\|" "" suite "${n}")
    list(APPEND keys "${key}")
    string(MAKE_C_IDENTIFIER "${key}" var)
    list(APPEND suites_${var} ${suite})
  endforeach()
  list(REMOVE_DUPLICATES keys)
  set(script "set(qb_missing \"\")\n")
  foreach(key ${keys})
    string(MAKE_C_IDENTIFIER "${key}" var)
    list(REMOVE_DUPLICATES suites_${var})
    list(JOIN suites_${var} ", " suites)
    string(REGEX REPLACE "^[^|]*\\|" "" what "${key}")
    if(key MATCHES "^PROGRAM")
      set(shown "program ${what}")
      string(APPEND script "find_program(QB_NEED_${var} ${what})\nif(NOT QB_NEED_${var})\n")
    else()
      file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${what})
      string(APPEND script "if(NOT EXISTS \"${what}\")\n")
    endif()
    string(APPEND script "  string(APPEND qb_missing \"\\n  ${shown}, for ${suites}\")\n")
    foreach(suite ${suites_${var}})
      string(APPEND script "  string(APPEND qb_lacks_${suite} \" ${shown}\")\n")
    endforeach()
    string(APPEND script "endif()\n")
  endforeach()
  get_property(may_skip GLOBAL PROPERTY QB_TESTS_MAY_SKIP)
  string(APPEND script "set(qb_may_skip \"${may_skip}\")\nset(qb_sh \"${QB_SH}\")\n")
  string(APPEND script [=[
# Every entry is declared through this: a suite lacking a requirement runs only its refusal, and
# a skipped, to-do or absent case fails an entry not allowed to skip.
function(add_test name)
  if(DEFINED qb_lacks_${name})
    _add_test(${name} ${qb_sh} -c "echo 'missing for this suite:${qb_lacks_${name}}'; exit 1")
  else()
    _add_test(${ARGV})
  endif()
  list(FIND qb_may_skip "${name}" allowed)
  if(allowed LESS 0)
    set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION
                         "\\[  SKIPPED \\];ℹ skipped [1-9];# skipped [1-9];[1-9][0-9]* skipped [(|];ℹ todo [1-9];# todo [1-9];[1-9][0-9]* todo [(|];\\[==========\\] 0 tests from")
  endif()
endfunction()
if(qb_missing)
  set(qb_text "test requirements missing (scripts/setup installs them, scripts/build builds ui/dist):${qb_missing}")
  if("$ENV{QUIBBET_TESTS_PARTIAL}" STREQUAL "1")
    message(WARNING "${qb_text}\nQUIBBET_TESTS_PARTIAL=1: those suites fail in this run.")
  else()
    message(FATAL_ERROR "${qb_text}\nSet QUIBBET_TESTS_PARTIAL=1 to run the rest anyway.")
  endif()
endif()
]=])
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/test_needs.cmake CONTENT "${script}" @ONLY)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/test_needs.cmake)
endfunction()
