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
# unless qb_test_may_skip lists it with the reason its cases depend on the machine. So does a run
# of nothing: a node file or `describe` skipped whole ("﹣ name # reason", "# SKIP"), a node file
# that registers no case (the runner reports the file itself as its one case) or none at all
# ("tests 0"), and a GoogleTest binary holding a disabled case ("YOU HAVE 1 DISABLED TEST").
#
# Each entry learns its own time and where to keep what a failure leaves: QUIBBET_TEST_TIMEOUT
# is ctest's TIMEOUT for it in seconds (ctest's default of 1500 when it sets none), and
# QUIBBET_ARTEFACTS the build's artefacts/ folder, QUIBBET_TEST_NAME its name. The harnesses end
# every wait, and report a case still waiting, before that time (tests/testing/time_scale.hpp,
# tests/web/lib/time.mjs): ctest's own kill, which prints nothing of the case, never comes first.
# A node test runner (`node --test`) also loads tests/web/lib/backstop.cjs, which ends a file
# whose own watchdog could not, at least 20 s before that kill.

# qb_test_needs(<suite> [FILES <path>...] [PROGRAMS <name>...] [CHOSEN <VAR>=<name>...])
# CHOSEN: the program the variable VAR of ctest's environment names when it is set (the one the
# suite then runs), else <name> on PATH.
function(qb_test_needs suite)
  cmake_parse_arguments(ARG "" "" "FILES;PROGRAMS;CHOSEN" ${ARGN})
  foreach(f ${ARG_FILES})
    set_property(GLOBAL APPEND PROPERTY QB_TEST_NEEDS "FILE|${f}|${suite}")
  endforeach()
  foreach(p ${ARG_PROGRAMS})
    set_property(GLOBAL APPEND PROPERTY QB_TEST_NEEDS "PROGRAM|${p}|${suite}")
  endforeach()
  foreach(c ${ARG_CHOSEN})
    set_property(GLOBAL APPEND PROPERTY QB_TEST_NEEDS "CHOSEN|${c}|${suite}")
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
    elseif(key MATCHES "^CHOSEN")
      string(REGEX REPLACE "=.*$" "" env "${what}")
      string(REGEX REPLACE "^[^=]*=" "" program "${what}")
      set(shown "program ${program} (or ${env})")
      string(APPEND script "unset(QB_NEED_${var})\nif(\"\$ENV{${env}}\" STREQUAL \"\")\n"
             "  find_program(QB_NEED_${var} ${program})\nelseif(EXISTS \"\$ENV{${env}}\" AND NOT IS_DIRECTORY \"\$ENV{${env}}\")\n"
             "  set(QB_NEED_${var} \"\$ENV{${env}}\")\nendif()\nif(NOT QB_NEED_${var})\n")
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
  string(APPEND script "set(qb_may_skip \"${may_skip}\")\nset(qb_sh \"${QB_SH}\")\n"
         "set(qb_artefacts \"${CMAKE_BINARY_DIR}/artefacts\")\n"
         "set(qb_backstop \"${CMAKE_SOURCE_DIR}/tests/web/lib/backstop.cjs\")\n")
  string(APPEND script [=[
# Every entry is declared through this: a suite lacking a requirement runs only its refusal, and
# a skipped, to-do or absent case fails an entry not allowed to skip.
function(add_test name)
  if(DEFINED qb_lacks_${name})
    _add_test(${name} ${qb_sh} -c "echo 'missing for this suite:${qb_lacks_${name}}'; exit 1")
  else()
    # A node test runner carries its backstop, which ends a stalled file before ctest's kill.
    set(rest ${ARGN})
    list(FIND rest "--test" runner)
    if(runner GREATER 0 AND ARGV1 MATCHES "(^|/)node$")
      list(REMOVE_AT rest 0)
      _add_test(${name} ${ARGV1} --require=${qb_backstop} ${rest})
    else()
      _add_test(${ARGV})
    endif()
  endif()
  # ctest's default time, replaced below when the entry sets its own.
  _set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION
    "QUIBBET_TEST_TIMEOUT=set:1500;QUIBBET_TEST_NAME=set:${name};QUIBBET_ARTEFACTS=set:${qb_artefacts}")
  list(FIND qb_may_skip "${name}" allowed)
  if(allowed LESS 0)
    _set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION
      "\\[  SKIPPED \\];ℹ skipped [1-9];# skipped [1-9];[1-9][0-9]* skipped [(|];ℹ todo [1-9];# todo [1-9];[1-9][0-9]* todo [(|];\\[==========\\] 0 tests from;YOU HAVE [0-9]+ DISABLED TESTS?;﹣ ;# SKIP;ℹ tests 0[^0-9];# tests 0[^0-9];✔ /[^ ]*\\.test\\.m?js \\(;# Subtest: /[^ ]*\\.test\\.m?js")
  endif()
endfunction()
# An entry's TIMEOUT reaches its harness too. Each argument is passed on whole (a list stays one
# value): the call is written out again with every argument quoted.
function(set_tests_properties)
  set(call "_set_tests_properties(")
  set(names "")
  set(timeout "")
  set(in_names TRUE)
  set(prev "")
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE ${last})
    set(arg "${ARGV${i}}")
    if(arg STREQUAL "PROPERTIES")
      set(in_names FALSE)
    elseif(in_names)
      list(APPEND names "${arg}")
    elseif(prev STREQUAL "TIMEOUT")
      set(timeout "${arg}")
    endif()
    set(prev "${arg}")
    string(APPEND call " [==[${arg}]==]")
  endforeach()
  cmake_language(EVAL CODE "${call})")
  if(NOT timeout STREQUAL "")
    foreach(name ${names})
      _set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION
        "QUIBBET_TEST_TIMEOUT=set:${timeout};QUIBBET_TEST_NAME=set:${name};QUIBBET_ARTEFACTS=set:${qb_artefacts}")
    endforeach()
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
