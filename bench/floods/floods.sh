#!/usr/bin/env bash
# What floods from outside do to the running application: its peak resident memory (VmHWM)
# and thread count before and after each flood, one section per path. The application starts
# hidden in a home, X server and session bus of its own, with the chat pointed at a loopback
# flood peer (peers.py); every peer runs on 127.0.0.1.
#
#   chat     a joined chat channel floods chat lines, then pings, FLOOD_SECS seconds each
#   widgets  48 widget pages each send most of a frame that declares 15 MiB, and hold
#
# A new path is one more `section_...` function and a mode of peers.py, listed in SECTIONS.
#
# Not a test: run by hand on an idle machine (needs Xvfb, dbus-run-session and python3):
#   scripts/build --target quibbet && bench/floods/floods.sh [build/main]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build/main}"
exe="$build/quibbet"
flood_secs="${FLOOD_SECS:-20}"
sections="${SECTIONS:-chat widgets}"

. "$here/../shell/app.sh"

field() { qb_field "$qb_app" "$1"; }
mib() { qb_mib "$1"; }
report() {  # section, peak before (KiB), threads before
  local peak threads rss
  peak="$(field VmHWM)"; threads="$(field Threads)"; rss="$(field VmRSS)"
  printf '%-8s peak RSS %s -> %s (now %s), threads %s -> %s\n' "$1" "$(mib "$2")" "$(mib "$peak")" "$(mib "$rss")" "$3" "$threads"
}

# Waits for one line of a peer's output.
expect_line() {  # fd, text
  local line
  while IFS= read -r -u "$1" line; do [ "$line" = "$2" ] && return 0; done
  echo "peer ended before \"$2\"" >&2
  return 1
}

# Starts peers.py in the background: its output on fd $peer_out, its input on fd $peer_in.
start_peer() {  # name, peers.py arguments...
  local name="$1"; shift
  mkfifo "$home/$name.in" "$home/$name.out"
  python3 "$here/peers.py" "$@" <"$home/$name.in" >"$home/$name.out" &
  peer_pid=$!
  exec {peer_in}>"$home/$name.in"
  exec {peer_out}<"$home/$name.out"
}

section_chat() {
  local before threads
  expect_line "$chat_out" joined
  before="$(field VmHWM)"; threads="$(field Threads)"
  echo go >&"$chat_in"
  expect_line "$chat_out" "lines done"
  report "chat" "$before" "$threads"
  before="$(field VmHWM)"; threads="$(field Threads)"
  expect_line "$chat_out" "pings done"
  report "pings" "$before" "$threads"
}

section_widgets() {
  local before threads
  before="$(field VmHWM)"; threads="$(field Threads)"
  start_peer widgets widgets "$overlay_port" 48
  expect_line "$peer_out" holding
  sleep 2  # the server reads what the pages sent
  report "widgets" "$before" "$threads"
  exec {peer_in}>&-
  wait "$peer_pid" || true
}

qb_home
home="$qb_home"
trap 'jobs -p | xargs -r kill 2>/dev/null; qb_cleanup' EXIT
chat_port="$(qb_free_port)"
overlay_port="$(qb_free_port)"
cat >"$qb_data/settings.json" <<JSON
{"overlayPort": $overlay_port, "twitch": {"enabled": true, "channel": "flood"}, "checkUpdates": false, "shareUsageData": false}
JSON

start_peer chat chat "$chat_port" "$flood_secs"
chat_pid=$peer_pid chat_out=$peer_out chat_in=$peer_in
expect_line "$chat_out" listening
QB_ENV=(QUIBBET_CHAT_URL="ws://127.0.0.1:$chat_port")
qb_start "$exe" --autostart
sleep 5  # settles: windows hidden, server bound

echo "$exe, $flood_secs s per flood"
for s in $sections; do "section_$s"; done

qb_stop
kill "$chat_pid" 2>/dev/null || true
wait "$chat_pid" 2>/dev/null || true
