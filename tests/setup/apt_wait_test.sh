#!/usr/bin/env bash
# Another package manager holding dpkg's frontend lock (apt-get install) or apt's lists lock
# (apt-get update, here apt-get clean, which takes it without the network): apt-wait says once
# that it waits and for what, and goes on the moment the lock is free; a wait that runs out
# fails with the lock's own words. The commands change nothing: sox is already installed.
set -euo pipefail
apt_wait="$1"
[ "$(id -u)" = 0 ] || { echo "FAIL: needs root, as scripts/setup's installs do" >&2; exit 1; }
dir="$(mktemp -d)"
holder_pid=""
cleanup() {
  if [ -n "$holder_pid" ]; then kill "$holder_pid" 2>/dev/null || true; wait "$holder_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

# Holds the given locks as apt does (fcntl) until it is ended; prints "held" once they are.
hold() {
  python3 -c '
import fcntl, os, signal, sys
for p in sys.argv[1:]:
    fd = os.open(p, os.O_RDWR | os.O_CREAT, 0o640)
    fcntl.lockf(fd, fcntl.LOCK_EX)
print("held", flush=True)
signal.pause()
' "$@" >"$dir/held" &
  holder_pid=$!
  until grep -q held "$dir/held"; do
    kill -0 "$holder_pid" || { echo "FAIL: the lock holder did not start" >&2; exit 1; }
    sleep 0.05
  done
}
release() { kill "$holder_pid"; wait "$holder_pid" 2>/dev/null || true; holder_pid=""; }

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Each case: the lock, the command; apt-wait must wait until the holder is ended, then succeed.
while IFS='|' read -r lock command; do
  hold "$lock"
  : >"$dir/out"
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive "$apt_wait" $command >"$dir/out" 2>&1 &
  runner=$!
  until grep -q 'setup: waiting' "$dir/out"; do
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.05
  done
  if ! kill -0 "$runner" 2>/dev/null; then
    wait "$runner" || true
    fail "$command ended while $lock was held: $(cat "$dir/out")"
    release
    continue
  fi
  release
  status=0
  wait "$runner" || status=$?
  [ "$status" = 0 ] || fail "$command failed after $lock was freed ($status): $(cat "$dir/out")"
  [ "$(grep -c 'setup: waiting' "$dir/out")" = 1 ] || fail "$command did not say once that it waits: $(cat "$dir/out")"
  grep -q "setup: waiting .*$lock" "$dir/out" || fail "$command did not name the lock: $(cat "$dir/out")"
done <<'CASES'
/var/lib/dpkg/lock-frontend|apt-get install -y -qq --no-install-recommends sox
/var/lib/apt/lists/lock|apt-get clean
CASES

# A wait that runs out fails, naming the lock.
hold /var/lib/dpkg/lock-frontend
status=0
QUIBBET_APT_LOCK_WAIT=1 "$apt_wait" apt-get install -y -qq sox >"$dir/out" 2>&1 || status=$?
release
[ "$status" != 0 ] || fail "a wait that ran out succeeded"
grep -q 'setup: gave up after 1 s .*lock-frontend' "$dir/out" || fail "the ran-out wait did not say why: $(cat "$dir/out")"

if ((failures)); then exit 1; fi
echo "3 passed, 0 failed"
