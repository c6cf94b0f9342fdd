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

# The application's process among the descendants of the one started here.
find_app() {
  local p
  for p in $(ps -o pid= --ppid "$1"); do
    if [ "$(cat "/proc/$p/comm" 2>/dev/null)" = quibbet ]; then echo "$p"; return 0; fi
    find_app "$p" && return 0
  done
  return 1
}

rss_of_start() {  # cards -> KiB
  local cards="$1" home pid app rss=""
  home="$(mktemp -d /tmp/qb-app-rss-XXXXXX)"
  mkdir -p "$home/data" "$home/state" "$home/config" "$home/run"
  chmod 700 "$home/run"
  "$writer" --write-folder "$home/data/app.quibbet.desktop" "$cards"
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" XDG_CONFIG_HOME="$home/config" \
    XDG_RUNTIME_DIR="$home/run" xvfb-run -a dbus-run-session -- "$exe" --autostart >"$home/out.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 "$idle_secs"); do sleep 1; done
  app="$(find_app "$pid" || true)"
  if [ -n "$app" ]; then
    rss="$(awk '/^VmRSS:/ {print $2}' "/proc/$app/status")"
    kill -TERM "$app"
  fi
  wait "$pid" || true
  rm -rf "$home"
  echo "${rss:-0}"
}

none="$(rss_of_start 0)"
full="$(rss_of_start 10000)"
awk -v n="$none" -v f="$full" 'BEGIN {
  printf "application main process, idle RSS: no cards %.1f MiB, 10 000 cards %.1f MiB: %.1f MiB more (target <= 25 MB)\n",
         n / 1024, f / 1024, (f - n) / 1024 }'
