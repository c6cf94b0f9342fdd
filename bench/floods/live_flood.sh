#!/usr/bin/env bash
# The live path of the flood benchmarks: the running application against a tip service on
# loopback (tip_service.py) that sends "menu" and "account" notices as fast as the socket takes
# them, once answering the REST calls at once and once after a delay. Prints the main process's
# peak RSS and most threads, and the REST calls the service saw with the most in flight at once.
# It starts an application of its own per run: the tip service address is read at start.
#
# Not a test: run by hand on an idle machine (needs Xvfb and dbus-run-session):
#   scripts/build --target quibbet && bench/floods/live_flood.sh [build/main] [SECONDS]
# Run it against a build before and after a change to compare.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build/main}"
secs="${2:-30}"
exe="$build/quibbet"

find_app() {
  local p
  for p in $(ps -o pid= --ppid "$1"); do
    if [ "$(cat "/proc/$p/comm" 2>/dev/null)" = quibbet ]; then echo "$p"; return 0; fi
    find_app "$p" && return 0
  done
  return 1
}

flood() {  # label, REST delay in seconds
  local label="$1" delay="$2" home svc port pid app="" threads=0 peak=0 t
  home="$(mktemp -d /tmp/qb-live-flood-XXXXXX)"
  mkdir -p "$home/data" "$home/state" "$home/config" "$home/run"
  chmod 700 "$home/run"
  python3 "$here/tip_service.py" "$home/port" "$delay" >"$home/service.json" &
  svc=$!
  for _ in $(seq 1 50); do [ -s "$home/port" ] && break; sleep 0.1; done
  port="$(cat "$home/port")"
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" XDG_CONFIG_HOME="$home/config" \
    XDG_RUNTIME_DIR="$home/run" QUIBBET_TIP_API_BASE="http://127.0.0.1:$port" \
    xvfb-run -a dbus-run-session -- "$exe" --autostart >"$home/out.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 $((secs * 2))); do
    sleep 0.5
    [ -n "$app" ] || app="$(find_app "$pid" || true)"
    [ -n "$app" ] || continue
    t="$(awk '/^Threads:/ {print $2}' "/proc/$app/status" 2>/dev/null || echo 0)"
    [ "${t:-0}" -gt "$threads" ] && threads="$t"
    peak="$(awk '/^VmHWM:/ {print $2}' "/proc/$app/status" 2>/dev/null || echo "$peak")"
  done
  if [ -n "$app" ]; then
    # A flooded application may not get round to its quit for a long time: then it is killed.
    kill -TERM "$app" 2>/dev/null || true
    for _ in $(seq 1 20); do kill -0 "$app" 2>/dev/null || break; sleep 0.5; done
    kill -KILL "$app" 2>/dev/null || true
  fi
  wait "$pid" || true
  kill -TERM "$svc" 2>/dev/null || true
  wait "$svc" || true
  python3 - "$label" "$secs" "$peak" "$threads" "$home/service.json" <<'PY'
import json, sys
label, secs, peak, threads, path = sys.argv[1:]
try:
    s = json.load(open(path))
except Exception:
    s = {}
print(f"live notices, {label} ({secs} s): peak RSS {int(peak) / 1024:.1f} MiB, threads at most {threads}, "
      f"notices sent {s.get('notices', 0)}, REST calls {s.get('rest', 0)} (at most {s.get('most_in_flight', 0)} in flight)")
PY
  rm -rf "$home"
}

flood "fast service" 0
flood "slow service (2 s answers)" 2
