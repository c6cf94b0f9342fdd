#!/usr/bin/env bash
# A small project declaring a file and a program its suites need: ctest -N fails naming both
# while they are missing, and passes once they are there, without configuring again; a partial
# run fails the suites that lack something and runs the rest; a skipped or to-do case, a run of
# none (a node file or describe skipped whole, a node file with no case, a disabled GoogleTest
# case) fails its entry unless the entry is listed as allowed to skip; every entry is told its
# own time, whatever else its environment holds.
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
add_test(NAME browser_suite COMMAND true)
qb_test_needs(browser_suite FILES \${CMAKE_SOURCE_DIR}/node_modules/ws PROGRAMS qb-absent-tool)
add_test(NAME gtest_skip COMMAND sh -c "echo '[  SKIPPED ] Case.Name'")
add_test(NAME node_skip COMMAND sh -c "echo 'ℹ skipped 2'")
add_test(NAME node_none COMMAND sh -c "echo 'ℹ skipped 0'; echo '# skipped 0'")
add_test(NAME vitest_skip COMMAND sh -c "echo '      Tests  6 passed | 2 skipped (8)'")
add_test(NAME vitest_skip_and_todo COMMAND sh -c "echo '      Tests  1 passed | 1 skipped | 0 todo (2)'")
add_test(NAME vitest_todo COMMAND sh -c "echo '      Tests  1 passed | 1 todo (2)'")
add_test(NAME node_todo COMMAND sh -c "echo 'ℹ todo 1'")
add_test(NAME tap_todo COMMAND sh -c "echo '# todo 3'")
add_test(NAME node_no_todo COMMAND sh -c "echo 'ℹ todo 0'; echo '# todo 0'; echo '      Tests  10 passed (10)'")
add_test(NAME gtest_none COMMAND sh -c "echo '[==========] 0 tests from 0 test suites ran. (0 ms total)'")
add_test(NAME gtest_ten COMMAND sh -c "echo '[==========] 10 tests from 2 test suites ran. (5 ms total)'")
add_test(NAME gtest_disabled COMMAND sh -c "echo '  YOU HAVE 1 DISABLED TEST'")
add_test(NAME node_suite_skip COMMAND sh -c "echo '﹣ screens (0.9ms) # chromium missing'; echo 'ℹ tests 0'")
add_test(NAME tap_suite_skip COMMAND sh -c "echo 'ok 1 - screens # SKIP chromium missing'")
add_test(NAME node_no_case COMMAND sh -c "echo '✔ /src/ui/tests/x.test.mjs (89.5ms)'; echo 'ℹ tests 1'")
add_test(NAME tap_no_case COMMAND sh -c "echo '# Subtest: /src/ui/tests/x.test.mjs'; echo 'ok 1 - /src/ui/tests/x.test.mjs'")
add_test(NAME node_zero COMMAND sh -c "echo 'ℹ tests 0'; echo 'ℹ pass 0'")
add_test(NAME node_ten COMMAND sh -c "echo '✔ a case (3.1ms)'; echo 'ℹ tests 10'; echo '# tests 10'")
add_test(NAME timed COMMAND sh -c "test \"\$QUIBBET_TEST_TIMEOUT,\$A,\$B,\$QUIBBET_TEST_NAME\" = 77,1,2,timed && test -n \"\$QUIBBET_ARTEFACTS\"")
set_tests_properties(timed PROPERTIES ENVIRONMENT "A=1;B=2" TIMEOUT 77)
add_test(NAME untimed COMMAND sh -c "test \"\$QUIBBET_TEST_TIMEOUT\" = 1500")
add_test(NAME chosen_suite COMMAND true)
qb_test_needs(chosen_suite CHOSEN QB_CHOSEN_TOOL=qb-chosen-tool)
add_test(NAME allowed_skip COMMAND sh -c "echo '[  SKIPPED ] Case.Name'")
qb_test_may_skip(allowed_skip "its case depends on the machine")
qb_test_needs(font_suite FILES \${CMAKE_SOURCE_DIR}/node_modules/ws)
qb_finish_test_needs()
CMAKE
cmake -S "$dir/src" -B "$dir/build" >/dev/null
run() { (cd "$dir/build" && env PATH="$dir/bin:$PATH" "$@" ctest -N 2>&1); }

if out="$(run)"; then echo "ctest -N passed with requirements missing:"; echo "$out"; exit 1; fi
grep -q "node_modules/ws, for browser_suite, font_suite" <<<"$out" || { echo "file not named: $out"; exit 1; }
grep -q "program qb-absent-tool, for browser_suite" <<<"$out" || { echo "program not named: $out"; exit 1; }
grep -q "program qb-chosen-tool (or QB_CHOSEN_TOOL), for chosen_suite" <<<"$out" || { echo "chosen not named: $out"; exit 1; }
if grep -qE "Test +#1" <<<"$out"; then echo "tests listed despite the failure: $out"; exit 1; fi

# The opt-out still prints the list, then lists the tests.
out="$(run QUIBBET_TESTS_PARTIAL=1)" || { echo "partial run refused: $out"; exit 1; }
grep -q "qb-absent-tool" <<<"$out" && grep -qE "Test +#1: plain" <<<"$out" || { echo "partial: $out"; exit 1; }

# ... and fails the suites that lack something, each naming what it lacks, while the rest pass.
if out="$(cd "$dir/build" && env PATH="$dir/bin:$PATH" QUIBBET_TESTS_PARTIAL=1 ctest --output-on-failure 2>&1)"; then
  echo "partial run passed with a suite lacking its requirements: $out"; exit 1
fi
grep -q "missing for this suite: .*node_modules/ws program qb-absent-tool" <<<"$out" || { echo "lack not named: $out"; exit 1; }
failed="$(sed -n '/tests FAILED/,$p' <<<"$out" | grep -oE ' - [a-z_]+' | sed 's/ - //' | sort | tr '\n' ' ')"
[ "$failed" = "browser_suite chosen_suite gtest_disabled gtest_none gtest_skip node_no_case node_skip node_suite_skip node_todo node_zero tap_no_case tap_suite_skip tap_todo vitest_skip vitest_skip_and_todo vitest_todo " ] || { echo "failed: $failed in $out"; exit 1; }

mkdir -p "$dir/src/node_modules/ws"
printf '#!/bin/sh\n' > "$dir/bin/qb-absent-tool"
chmod +x "$dir/bin/qb-absent-tool"
# The chosen program: the variable's file when it is set, whatever PATH holds.
printf '#!/bin/sh\n' > "$dir/bin/qb-chosen-tool"
chmod +x "$dir/bin/qb-chosen-tool"
out="$(run QB_CHOSEN_TOOL=/nonexistent)" && { echo "a chosen program that is not there passed: $out"; exit 1; }
grep -q "qb-chosen-tool (or QB_CHOSEN_TOOL), for chosen_suite" <<<"$out" || { echo "chosen not named: $out"; exit 1; }
out="$(run QB_CHOSEN_TOOL="$dir/bin/qb-absent-tool")" || { echo "the chosen program refused: $out"; exit 1; }
out="$(run)" || { echo "ctest -N failed with everything present: $out"; exit 1; }
grep -qE "Test +#1: plain" <<<"$out" || { echo "not listed: $out"; exit 1; }
if grep -q "missing" <<<"$out"; then echo "still warns: $out"; exit 1; fi
echo ok
