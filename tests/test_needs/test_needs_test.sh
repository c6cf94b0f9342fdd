#!/usr/bin/env bash
# A small project declaring a file and a program its suites need: ctest -N fails naming both
# while they are missing, and passes once they are there, without configuring again.
set -euo pipefail
module="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/src" "$dir/bin"
cat > "$dir/src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(needs NONE)
include($module)
enable_testing()
add_test(NAME plain COMMAND true)
qb_test_needs(browser_suite FILES \${CMAKE_SOURCE_DIR}/node_modules/ws PROGRAMS qb-absent-tool)
qb_test_needs(font_suite FILES \${CMAKE_SOURCE_DIR}/node_modules/ws)
qb_finish_test_needs()
CMAKE
cmake -S "$dir/src" -B "$dir/build" >/dev/null
run() { (cd "$dir/build" && env PATH="$dir/bin:$PATH" "$@" ctest -N 2>&1); }

if out="$(run)"; then echo "ctest -N passed with requirements missing:"; echo "$out"; exit 1; fi
grep -q "node_modules/ws, for browser_suite, font_suite" <<<"$out" || { echo "file not named: $out"; exit 1; }
grep -q "program qb-absent-tool, for browser_suite" <<<"$out" || { echo "program not named: $out"; exit 1; }
if grep -q "Test #1" <<<"$out"; then echo "tests listed despite the failure: $out"; exit 1; fi

# The opt-out still prints the list, then lists the tests.
out="$(run QUIBBET_TESTS_PARTIAL=1)" || { echo "partial run refused: $out"; exit 1; }
grep -q "qb-absent-tool" <<<"$out" && grep -q "Test #1: plain" <<<"$out" || { echo "partial: $out"; exit 1; }

mkdir -p "$dir/src/node_modules/ws"
printf '#!/bin/sh\n' > "$dir/bin/qb-absent-tool"
chmod +x "$dir/bin/qb-absent-tool"
out="$(run)" || { echo "ctest -N failed with everything present: $out"; exit 1; }
grep -q "Test #1: plain" <<<"$out" || { echo "not listed: $out"; exit 1; }
if grep -q "missing" <<<"$out"; then echo "still warns: $out"; exit 1; fi
echo ok
