#!/usr/bin/env bash
# Another package manager holding dpkg's frontend lock (apt-get install) or apt's lists lock
# (apt-get update, here apt-get clean, which takes it without the network): apt-wait says once
# that it waits and for what, however long the lock is held, leaves the frontend lock's wait to
# apt, and goes on the moment the lock is free; a wait that runs out fails with the lock's own
# words. The commands change nothing: sox is already installed.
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
  rm -f "$dir/held"
  python3 -c '
import fcntl, os, signal, sys
for p in sys.argv[1:]:
    fd = os.open(p, os.O_RDWR | os.O_CREAT, 0o640)
    fcntl.lockf(fd, fcntl.LOCK_EX)
print("held", flush=True)
signal.pause()
' "$@" >"$dir/held" &
  holder_pid=$!
  until grep -qs held "$dir/held"; do
    kill -0 "$holder_pid" || { echo "FAIL: the lock holder did not start" >&2; exit 1; }
    sleep 0.05
  done
}
release() { kill "$holder_pid"; wait "$holder_pid" 2>/dev/null || true; holder_pid=""; }

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# apt-get as apt-wait runs it, counting its tries: what the cases below wait on.
cat >"$dir/apt-get" <<EOF
#!/bin/sh
echo try >>"$dir/tries"
exec apt-get "\$@"
EOF
chmod +x "$dir/apt-get"
tries() { wc -l <"$dir/tries"; }

# Each case: the lock, the command, and what apt-wait does while the lock stays held once it has
# said it waits: apt itself waits on dpkg's frontend lock ("Waiting for cache lock", a try that
# does not end), while the lists lock, which apt does not wait on, is tried again (a third try).
# apt-wait must say so once, then succeed the moment the holder is ended.
while IFS='|' read -r lock command held; do
  hold "$lock"
  : >"$dir/out"
  : >"$dir/tries"
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive "$apt_wait" "$dir/apt-get" $command >"$dir/out" 2>&1 &
  runner=$!
  while kill -0 "$runner" 2>/dev/null; do
    if [ "$held" = apt ]; then
      grep -q 'Waiting for cache lock' "$dir/out" && break
      (($(tries) < 3)) || { fail "$command was tried again while apt could wait on $lock itself: $(cat "$dir/out")"; break; }
    else
      (($(tries) < 3)) || break
    fi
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
/var/lib/dpkg/lock-frontend|install -y -q --no-install-recommends sox|apt
/var/lib/apt/lists/lock|clean|tried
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
