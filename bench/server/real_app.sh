#!/usr/bin/env bash
# GET /api/play -> "play" frame on an overlay socket, measured from outside against the running
# application (under Xvfb, in its own home, session bus and sound server with a null sink) and
# against the bare Beast floor in a process of its own. Each setting (a library of 1 and of
# 10 000 cards, the main window in the tray and shown) starts the application afresh; in every
# round the application and the floor take turns in a new random order, each run after a settle
# gap, so what one left running after its plays (pool work, the windows' next frame, WebKit's
# painting) lands in neither's timing. Each round's application figure is divided by that round's
# floor, and the min, median and max of the ratios are printed beside the targets. With wrk
# installed each round also takes /api/status throughput (wrk -t2 -c32 -d1s) against the floor's
# answer to a GET, in its own random order.
#
# Not a test: run by hand (needs Xvfb, dbus-run-session and pulseaudio; a busy machine widens the
# spread, so the load average is printed with each setting):
#   scripts/build --target quibbet bench_server && bench/server/real_app.sh [build/main]
# ROUNDS (default 10), PLAYS per run (default 400) and SETTLE seconds between runs (default 0.5)
# change the amount; CARDS (default "1 10000") and WINDOW (default "tray shown") the settings.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(realpath "${1:-build/main}")"
exe="$build/quibbet"
bench="$build/bench/server/bench_server"
rounds="${ROUNDS:-10}"
plays="${PLAYS:-400}"
settle="${SETTLE:-0.5}"
. "$here/../lib/app.sh"

sound="$(mktemp -d /tmp/qb-real-app-pulse-XXXXXX)"
floor_pid="" pulse_pid=""
cleanup() {
  [ -n "$floor_pid" ] && kill "$floor_pid" 2>/dev/null || true
  qb_cleanup
  if [ -n "$pulse_pid" ]; then
    kill "$pulse_pid" 2>/dev/null || true
    wait "$pulse_pid" 2>/dev/null || true
  fi
  rm -rf "$sound"
}
trap cleanup EXIT

# A sound server of its own with one null sink, so the application finds a device and touches
# no real one.
chmod 700 "$sound"
HOME="$sound" XDG_RUNTIME_DIR="$sound" XDG_CONFIG_HOME="$sound" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no --disable-shm=yes \
  "--load=module-native-protocol-unix socket=$sound/native auth-anonymous=1" >"$sound/pulse.log" 2>&1 &
pulse_pid=$!
export PULSE_SERVER="unix:$sound/native"
for _ in $(seq 1 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl load-module module-null-sink sink_name=bench_null >/dev/null
pactl set-default-sink bench_null

coproc FLOOR { exec "$bench" --floor; }
floor_pid=$FLOOR_PID
read -r floor_port <&"${FLOOR[0]}"
"$bench" --client "$floor_port" /play 50 >/dev/null  # warm-up

rps() {  # port, path -> requests a second
  wrk -t2 -c32 -d1s -H "Host: 127.0.0.1:$1" "http://127.0.0.1:$1$2" 2>/dev/null | awk '/^Requests\/sec:/ {print $2}'
}
have_wrk=""
command -v wrk >/dev/null && have_wrk=1

measure() {  # cards, window -> prints the setting's figures
  local cards="$1" window="$2" port ratios="" r order who f50 f99 a50 a99 frps=0 arps=0 start=()
  port="$(qb_free_port)"
  qb_home
  "$bench" --write-folder "$qb_data" "$cards" "$port"
  # In the tray as at a login start, as a streamer's window mostly is during a stream.
  [ "$window" = tray ] && start=(--autostart)
  qb_start "$exe" "${start[@]}"
  for _ in $(seq 1 300); do
    curl -sf -H "Host: 127.0.0.1:$port" "http://127.0.0.1:$port/api/status" >/dev/null && break
    sleep 0.1
  done
  curl -sf -H "Host: 127.0.0.1:$port" "http://127.0.0.1:$port/api/status" >/dev/null || {
    echo "the application did not answer on port $port" >&2
    cat "$qb_home/out.log" >&2
    return 1
  }
  sleep 3  # the page's start-up, which no play should wait behind
  "$bench" --client "$port" /api/play/card-0 50 ended >/dev/null
  for r in $(seq 1 "$rounds"); do
    order="floor app"
    [ $((RANDOM % 2)) -eq 0 ] && order="app floor"
    for who in $order; do
      sleep "$settle"
      if [ "$who" = floor ]; then
        read -r f50 f99 < <("$bench" --client "$floor_port" /play "$plays")
      else
        read -r a50 a99 < <("$bench" --client "$port" /api/play/card-0 "$plays" ended)
      fi
    done
    if [ -n "$have_wrk" ]; then
      for who in $order; do
        sleep "$settle"
        if [ "$who" = floor ]; then frps="$(rps "$floor_port" /status)"; else arps="$(rps "$port" /api/status)"; fi
      done
    fi
    echo "  $cards cards, $window, round $r/$rounds: floor p50 $f50 us p99 $f99 us, application p50 $a50 us p99 $a99 us; /api/status $arps req/s, floor $frps" >&2
    ratios+="$f50 $f99 $a50 $a99 $frps $arps"$'\n'
  done
  qb_cleanup
  printf '%s' "$ratios" | awk -v cards="$cards" -v window="$window" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" '
    function sort(a, n,   i, j, t) { for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t } }
    NF == 6 { n++; p50[n] = $3 / $1; p99[n] = $4 / $2; f99[n] = $2; rps[n] = $5 > 0 ? $6 / $5 : 0 }
    END {
      sort(p50, n); sort(p99, n); sort(f99, n); sort(rps, n)
      m = int(n / 2) + 1
      printf "%5d cards, window %-5s (load %s):\n", cards, window, load
      printf "    play p50 ratio min %.2fx median %.2fx max %.2fx (target <= 1.5x)\n", p50[1], p50[m], p50[n]
      printf "    play p99 ratio min %.2fx median %.2fx max %.2fx (target <= 2x; floor p99 median %d us)\n", p99[1], p99[m], p99[n], f99[m]
      if (rps[n] > 0) printf "    /api/status throughput ratio min %.2fx median %.2fx (target >= 0.8x)\n", rps[1], rps[m]
    }'
}

echo "the running application from an outside client against the bare Beast floor, $rounds rounds of $plays plays, a ${settle} s settle before each run:"
for cards in ${CARDS:-1 10000}; do
  for window in ${WINDOW:-tray shown}; do
    measure "$cards" "$window"
  done
done
