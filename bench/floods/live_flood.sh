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

. "$here/../shell/app.sh"

flood() {  # label, REST delay in seconds
  local label="$1" delay="$2" svc port threads=0 peak=0 t
  qb_home
  python3 "$here/tip_service.py" "$qb_home/port" "$delay" >"$qb_home/service.json" &
  svc=$!
  for _ in $(seq 1 50); do [ -s "$qb_home/port" ] && break; sleep 0.1; done
  port="$(cat "$qb_home/port")"
  QB_ENV=(QUIBBET_TIP_API_BASE="http://127.0.0.1:$port")
  qb_start "$exe" --autostart
  for _ in $(seq 1 $((secs * 2))); do
    sleep 0.5
    t="$(qb_field "$qb_app" Threads)"
    [ "${t:-0}" -gt "$threads" ] && threads="$t"
    t="$(qb_field "$qb_app" VmHWM)"
    [ -n "$t" ] && peak="$t"
  done
  qb_stop
  kill -TERM "$svc" 2>/dev/null || true
  wait "$svc" || true
  python3 - "$label" "$secs" "$peak" "$threads" "$qb_home/service.json" <<'PY'
import json, sys
label, secs, peak, threads, path = sys.argv[1:]
try:
    s = json.load(open(path))
except Exception:
    s = {}
print(f"live notices, {label} ({secs} s): peak RSS {int(peak) / 1024:.1f} MiB, threads at most {threads}, "
      f"notices sent {s.get('notices', 0)}, REST calls {s.get('rest', 0)} (at most {s.get('most_in_flight', 0)} in flight)")
PY
  qb_cleanup
}

flood "fast service" 0
flood "slow service (2 s answers)" 2
