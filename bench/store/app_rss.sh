#!/usr/bin/env bash
# Idle resident memory of the running application's main process with a 10 000-card library,
# against the same start with no cards: each start gets its own home, X server and session bus,
# starts hidden (--autostart), idles, and its VmRSS is read before it is told to quit.
#
# Not a test: run by hand on an idle machine (needs Xvfb and dbus-run-session):
#   scripts/build --target quibbet bench_store && bench/store/app_rss.sh [build/main]
set -euo pipefail
build="${1:-build/main}"
exe="$build/quibbet"
writer="$build/bench/store/bench_store"
idle_secs="${IDLE_SECS:-20}"

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../shell/app.sh"

rss_of_start() {  # cards -> KiB
  local rss=""
  qb_home
  "$writer" --write-folder "$qb_data" "$1"
  qb_start "$exe" --autostart
  for _ in $(seq 1 "$idle_secs"); do sleep 1; done
  rss="$(qb_field "$qb_app" VmRSS)"
  qb_cleanup
  echo "${rss:-0}"
}

none="$(rss_of_start 0)"
full="$(rss_of_start 10000)"
awk -v n="$none" -v f="$full" 'BEGIN {
  printf "application main process, idle RSS: no cards %.1f MiB, 10 000 cards %.1f MiB: %.1f MiB more (target <= 25 MB)\n",
         n / 1024, f / 1024, (f - n) / 1024 }'
