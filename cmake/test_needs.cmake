# What test suites need from outside the build (packages, node_modules, the collected fonts),
# all of which scripts/setup installs. CTest checks them before it lists or runs anything and
# stops with the list of what is missing, so a suite never drops out of a run unnoticed; the
# check runs at ctest time, so running scripts/setup afterwards is enough. Setting
# QUIBBET_TESTS_PARTIAL=1 lets ctest go on with the rest, the list printed as a warning.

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

# Writes the check, one entry per requirement naming the suites that need it.
function(qb_finish_test_needs)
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
      string(APPEND script "find_program(QB_NEED_${var} ${what})\nif(NOT QB_NEED_${var})\n"
                           "  string(APPEND qb_missing \"\\n  program ${what}, for ${suites}\")\nendif()\n")
    else()
      file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${what})
      string(APPEND script "if(NOT EXISTS \"${what}\")\n"
                           "  string(APPEND qb_missing \"\\n  ${shown}, for ${suites}\")\nendif()\n")
    endif()
  endforeach()
  string(APPEND script [=[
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
