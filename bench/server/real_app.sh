#!/usr/bin/env bash
# GET /api/play -> "play" frame on an overlay socket, measured from outside against the running
# application (under Xvfb, its own home, session bus and sound server with a null sink, a
# one-card library) and against the bare Beast floor in a process of its own, in rounds of a new
# random order: each round's application figure is divided by that round's floor, and the min
# and median of the ratios are printed.
#
# Not a test: run by hand (needs Xvfb, dbus-run-session and pulseaudio; a busy machine widens the
# spread):
#   scripts/build --target quibbet bench_server && bench/server/real_app.sh [build/main]
# ROUNDS (default 10) and PLAYS per run (default 400) change the amount; SHOWN=1 shows the main
# window.
set -euo pipefail
build="$(realpath "${1:-build/main}")"
exe="$build/quibbet"
bench="$build/bench/server/bench_server"
rounds="${ROUNDS:-10}"
plays="${PLAYS:-400}"

home="$(mktemp -d /tmp/qb-real-app-XXXXXX)"
app_pid="" floor_pid="" pulse_pid=""
cleanup() {
  [ -n "$floor_pid" ] && kill "$floor_pid" 2>/dev/null || true
  if [ -n "$app_pid" ]; then
    # The application is the process listening on its port, a few levels below xvfb-run.
    app="$(ss -ltnpH "sport = :$port" 2>/dev/null | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -1)"
    [ -n "$app" ] && kill -TERM "$app" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  if [ -n "$pulse_pid" ]; then
    kill "$pulse_pid" 2>/dev/null || true
    wait "$pulse_pid" 2>/dev/null || true
  fi
  rm -rf "$home"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
mkdir -p "$home/data" "$home/state" "$home/config" "$home/run" "$home/pulse"
chmod 700 "$home/run" "$home/pulse"
# A sound server of its own with one null sink, so the application finds a device and touches
# no real one.
HOME="$home/pulse" XDG_RUNTIME_DIR="$home/pulse" XDG_CONFIG_HOME="$home/pulse" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no --disable-shm=yes \
  "--load=module-native-protocol-unix socket=$home/pulse/native auth-anonymous=1" >"$home/pulse.log" 2>&1 &
pulse_pid=$!
export PULSE_SERVER="unix:$home/pulse/native"
for _ in $(seq 1 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl load-module module-null-sink sink_name=bench_null >/dev/null
pactl set-default-sink bench_null
"$bench" --write-folder "$home/data/app.quibbet.desktop" 1 "$port"
# As at a login start the main window stays in the tray, as a streamer's mostly is during a
# stream; SHOWN=1 starts with it shown.
start="--autostart"
[ -n "${SHOWN:-}" ] && start=""
HOME="$home" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" XDG_CONFIG_HOME="$home/config" \
  XDG_RUNTIME_DIR="$home/run" xvfb-run -a dbus-run-session -- "$exe" $start >"$home/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 1 300); do
  curl -sf -H "Host: 127.0.0.1:$port" "http://127.0.0.1:$port/api/status" >/dev/null && break
  sleep 0.1
done
curl -sf -H "Host: 127.0.0.1:$port" "http://127.0.0.1:$port/api/status" >/dev/null || {
  echo "the application did not answer on port $port" >&2
  cat "$home/app.log" >&2
  exit 1
}

coproc FLOOR { exec "$bench" --floor; }
floor_pid=$FLOOR_PID
read -r floor_port <&"${FLOOR[0]}"

"$bench" --client "$floor_port" /play 50 >/dev/null  # warm-up
"$bench" --client "$port" /api/play/card-0 50 ended >/dev/null
ratios=""
for r in $(seq 1 "$rounds"); do
  order="floor app"
  [ $((RANDOM % 2)) -eq 0 ] && order="app floor"
  for who in $order; do
    if [ "$who" = floor ]; then
      read -r f50 f99 < <("$bench" --client "$floor_port" /play "$plays")
    else
      read -r a50 a99 < <("$bench" --client "$port" /api/play/card-0 "$plays" ended)
    fi
  done
  echo "round $r/$rounds: floor p50 $f50 us p99 $f99 us, application p50 $a50 us p99 $a99 us" >&2
  ratios+="$f50 $f99 $a50 $a99"$'\n'
done

printf '%s' "$ratios" | awk -v rounds="$rounds" -v plays="$plays" -v shown="${SHOWN:-}" '
  function median(a, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return a[int(n / 2) + 1]
  }
  function minimum(a, n,   i, m) { m = a[1]; for (i = 2; i <= n; i++) if (a[i] < m) m = a[i]; return m }
  NF == 4 { n++; p50[n] = $3 / $1; p99[n] = $4 / $2 }
  END {
    printf "the running application (Xvfb, 1 card, main window %s) from an outside client, %d rounds of %d plays, against\n", shown ? "shown" : "in the tray", rounds, plays
    printf "each round'"'"'s bare Beast floor (target: within 2x)\n"
    printf "  p50 ratio min %.2fx median %.2fx   p99 ratio min %.2fx median %.2fx\n",
           minimum(p50, n), median(p50, n), minimum(p99, n), median(p99, n)
  }'
