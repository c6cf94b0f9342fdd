#!/usr/bin/env bash
# The windows' CPU while cards play at one play a second: the application's main process and the
# web process behind its window, read from /proc over PLAYS plays, each sent to the local API and
# played by an overlay page stand-in (bench/shell/overlay_peer.py) that answers "played" at once
# and "ended" HOLD_MS later, against the same span idle just before. The application runs in a
# home, X server and session bus of its own; Xvfb's OpenGL is Mesa's software rasterizer, as on
# a desktop without a GPU driver, so whatever the page redraws costs CPU.
#
# Target: at most 3 % of a core for both processes together at 1 play/s with the main window
# shown, as through a stream: WARM plays (30) at the same pace go first, uncounted, so the
# figure is not the web process compiling the play path's scripts and the day's first plays
# saving their count, which happen once after a start. WARM=0 counts a fresh start's first
# plays. SHOWN=0 keeps the window in the tray (as at a login start); CARDS (100), PLAYS (30) and
# HOLD_MS (800) change the run; each figure prints with the load average it was taken at.
#
# Not a test: run by hand (needs Xvfb, dbus-run-session, python3 and curl):
#   scripts/build --target quibbet bench_store && bench/ui/window_cpu.sh [build/main]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build/main}"
exe="${QUIBBET_EXE:-$build/quibbet}"
writer="$build/bench/store/bench_store"
cards="${CARDS:-100}"
plays="${PLAYS:-30}"
hold_ms="${HOLD_MS:-800}"
shown="${SHOWN:-1}"
warm="${WARM:-30}"
. "$here/../shell/app.sh"

peer=""
trap '[ -n "$peer" ] && kill "$peer" 2>/dev/null; qb_cleanup' EXIT

now_ms() { date +%s%3N; }
percent() {  # ticks, milliseconds -> % of a core
  awk -v t="$1" -v ms="$2" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.1f %%", 100 * t / hz / (ms / 1000)}'
}

qb_home
"$writer" --write-folder "$qb_data" "$cards"
port="$(qb_free_port)"
cat >"$qb_data/settings.json" <<JSON
{"remote": {"token": "benchtoken"}, "starterSeeded": true, "onboarded": true, "overlayPort": $port,
 "checkUpdates": false, "shareUsageData": false, "playMode": "overlap", "audio": {"stream": "overlay", "monitor": false}}
JSON
# The played card has both its media files: a file gone would add a warning toast to every play.
python3 - "$qb_data/media/card-0.mp3" "$qb_data/media/card-0.gif" <<'PY'
import base64, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(22050); w.writeframes(b"\0\0" * 11025)
with open(sys.argv[2], "wb") as f:
    f.write(base64.b64decode("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="))
PY

start=()
[ "$shown" = 0 ] && start=(--autostart)
qb_start "$exe" "${start[@]}"
for _ in $(seq 1 300); do
  curl -sf "http://127.0.0.1:$port/api/status" >/dev/null && break
  sleep 0.1
done
web=""
for _ in $(seq 1 100); do web="$(qb_web_processes | head -1 || true)"; [ -n "$web" ] && break; sleep 0.2; done
[ -n "$web" ] || { echo "no web process" >&2; exit 1; }

mkfifo "$qb_home/peer.out"
python3 "$here/../shell/overlay_peer.py" "$port" "$hold_ms" >"$qb_home/peer.out" &
peer=$!
exec {peer_out}<"$qb_home/peer.out"
read -r -u "$peer_out" line
[ "$line" = connected ] || { echo "overlay stand-in: $line" >&2; exit 1; }
plays_at_one_a_second() {  # count
  local n due left outcome start
  start="$(now_ms)"
  for n in $(seq 1 "$1"); do
    due=$((start + n * 1000))
    outcome="$(curl -s --max-time 10 "http://127.0.0.1:$port/api/play/card-0")"
    case "$outcome" in
      *'"played"'*) read -r -u "$peer_out" line ;;
      *) echo "play $n: $outcome" >&2 ;;
    esac
    left=$((due - $(now_ms)))
    [ "$left" -gt 0 ] && sleep "$(awk -v ms="$left" 'BEGIN {printf "%.3f", ms / 1000}')"
  done
}

# The page's start-up and first paint are over before anything is counted.
sleep 5
plays_at_one_a_second "$warm"
sleep 2

main0="$(qb_cpu_ticks "$qb_app")" web0="$(qb_cpu_ticks "$web")" t0="$(now_ms)"
sleep "$plays"
main1="$(qb_cpu_ticks "$qb_app")" web1="$(qb_cpu_ticks "$web")" t1="$(now_ms)"
idle_load="$(cut -d' ' -f1 /proc/loadavg)"

plays_at_one_a_second "$plays"
main2="$(qb_cpu_ticks "$qb_app")" web2="$(qb_cpu_ticks "$web")" t2="$(now_ms)"
play_load="$(cut -d' ' -f1 /proc/loadavg)"

where="shown"
[ "$shown" = 0 ] && where="in the tray"
echo "the windows' CPU, main window $where, $cards cards, plays held $hold_ms ms, after $warm warm-up plays:"
echo "  idle $((t1 - t0)) ms (load $idle_load):       main $(percent $((main1 - main0)) $((t1 - t0)))  web $(percent $((web1 - web0)) $((t1 - t0)))  together $(percent $((main1 - main0 + web1 - web0)) $((t1 - t0)))"
echo "  $plays plays at 1/s (load $play_load): main $(percent $((main2 - main1)) $((t2 - t1)))  web $(percent $((web2 - web1)) $((t2 - t1)))  together $(percent $((main2 - main1 + web2 - web1)) $((t2 - t1))) (target <= 3 % shown)"
