# Precompiled headers for the tests. Parsing GoogleTest and gmock costs a couple of seconds of
# every test file, Asio and Beast several more of every network test; a precompiled header
# parses them once per build. A precompiled header holds only for the flags and macros it was
# built with, so one host target compiles each set, with the tests' flags:
#   qb_pch_test      GoogleTest and gmock: every test binary and helper
#   qb_pch_test_net  both with Asio and Beast: the network tests and their loopback peers
# g++ checks each use (-Winvalid-pch, an error with -Werror), so a target whose flags drift
# from its host's fails to build instead of quietly parsing everything again.
# Behind a precompiled header g++ 12 reports false -Warray-bounds and -Wstringop-overflow
# findings inside libstdc++'s std::string copies, as if the library were the project's own code
# (obs/config.cpp, server/files.cpp, server/router.cpp and tests/assets/assets_test.cpp stopped
# the -Werror build). The tests' files that take one go without those two warnings; the app's
# modules take none, so the product's code keeps them.

set(QB_PCH_STD_HEADERS
    <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <deque> <expected> <filesystem>
    <functional> <map> <memory> <mutex> <optional> <string> <string_view> <thread> <utility>
    <variant> <vector>)
set(QB_PCH_NET_HEADERS
    <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp> <boost/asio/bind_cancellation_slot.hpp>
    <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp> <boost/asio/experimental/awaitable_operators.hpp>
    <boost/asio/experimental/channel.hpp> <boost/asio/experimental/concurrent_channel.hpp>
    <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/post.hpp> <boost/asio/steady_timer.hpp>
    <boost/asio/strand.hpp> <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>
    <boost/beast/core.hpp> <boost/beast/http.hpp> <boost/beast/websocket.hpp>)
set(QB_PCH_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)

# qb_pch_host(<name> [TEST] [NET]): a target that only compiles the precompiled header <name>,
# with the flags of the folder it is declared in.
function(qb_pch_host name)
  cmake_parse_arguments(ARG "TEST;NET" "" "" ${ARGN})
  set(src ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "// Builds the precompiled header of ${name}.\n")
  add_library(${name} OBJECT ${src})
  target_link_libraries(${name} PRIVATE Threads::Threads)
  set(headers ${QB_PCH_STD_HEADERS})
  if(ARG_TEST)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock)
    list(APPEND headers ${QB_PCH_TEST_HEADERS})
  endif()
  if(ARG_NET)
    target_link_libraries(${name} PRIVATE Boost::headers)
    list(APPEND headers ${QB_PCH_NET_HEADERS})
  endif()
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

# Whether <file> includes a header that matches <pattern>, itself or through the project's own
# headers (found beside it, under src/ or under tests/). Answers are kept for the configure run.
function(qb_pch_reaches file pattern result)
  set(key "QB_PCH_REACHES_${pattern}_${file}")
  get_property(known GLOBAL PROPERTY "${key}" SET)
  if(known)
    get_property(v GLOBAL PROPERTY "${key}")
    set(${result} ${v} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY "${key}" OFF)  # an include cycle answers no
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  get_filename_component(dir ${file} DIRECTORY)
  set(v OFF)
  foreach(line ${lines})
    if(line MATCHES "<(${pattern})")
      set(v ON)
    elseif(line MATCHES "\"([^\"]+)\"")
      set(inc ${CMAKE_MATCH_1})
      foreach(base ${dir} ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
        if(EXISTS ${base}/${inc})
          qb_pch_reaches(${base}/${inc} "${pattern}" v)
          break()
        endif()
      endforeach()
    endif()
    if(v)
      break()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY "${key}" ${v})
  set(${result} ${v} PARENT_SCOPE)
endfunction()

# qb_use_pch(<target> <host>): the target's files that include what the host precompiles take
# its header; the others are compiled as they are (loading a header costs about a second).
function(qb_use_pch target host)
  if(NOT QUIBBET_PCH)
    return()
  endif()
  if(host STREQUAL "qb_pch_test")
    set(pattern "gtest/|gmock/")
  else()
    set(pattern "boost/asio|boost/beast")
  endif()
  target_precompile_headers(${target} REUSE_FROM ${host})
  target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(src_dir ${target} SOURCE_DIR)
  foreach(src ${srcs})
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE ${src})
      set(src ${src_dir}/${src})
    endif()
    if(EXISTS ${src})
      qb_pch_reaches(${src} "${pattern}" uses)
    else()
      set(uses OFF)  # generated at build time
    endif()
    if(NOT uses)
      set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
