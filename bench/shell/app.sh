# Shared by the benchmarks that run the real application (source it; bash only): a private home
# with its own data, state, config and runtime folders, a start under its own X server and
# session bus, the application's processes found among the descendants of that start, their
# /proc figures, and a stop that waits for them. Every peer a benchmark runs stays on 127.0.0.1.
#
#   qb_home                       makes a home and sets $qb_home (its data folder: $qb_data)
#   qb_start EXE [ARGS...]        starts EXE in it (extra environment: QB_ENV=(NAME=value ...));
#                                 sets $qb_pid (the xvfb-run) and, once it runs, $qb_app
#   qb_find PID COMM              the first descendant of PID whose comm is COMM
#   qb_field PID KEY              a field of /proc/PID/status in KiB or units (VmRSS, VmHWM, Threads)
#   qb_mib KIB                    "123 MiB"
#   qb_stop                       asks the application to quit, kills it after 10 s, waits for it
#   qb_free_port                  a port unused on every address (picked on the wildcard one)
#   qb_cleanup                    qb_stop, then removes the home (also run on exit)

qb_free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("0.0.0.0",0)); print(s.getsockname()[1])'; }

qb_find() {  # pid, comm
  local p
  for p in $(ps -o pid= --ppid "$1"); do
    if [ "$(cat "/proc/$p/comm" 2>/dev/null)" = "$2" ]; then echo "$p"; return 0; fi
    qb_find "$p" "$2" && return 0
  done
  return 1
}

qb_field() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status" 2>/dev/null; }
# A process's CPU time in clock ticks (user + system).
qb_cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# The web processes of this start (descendants of the application, $qb_app), one a line.
qb_web_processes() {
  local p q
  for p in $(pgrep -x WebKitWebProces || true); do
    q="$p"
    while [ "$q" -gt 1 ]; do
      [ "$q" = "$qb_app" ] && { echo "$p"; break; }
      q="$(awk '{print $4}' "/proc/$q/stat" 2>/dev/null || echo 1)"
    done
  done
}
qb_mib() { awk -v k="$1" 'BEGIN {printf "%.0f MiB", k / 1024}'; }

qb_home() {
  qb_home="$(mktemp -d /tmp/qb-bench-app-XXXXXX)"
  qb_data="$qb_home/data/app.quibbet.desktop"
  mkdir -p "$qb_data" "$qb_home/state" "$qb_home/config" "$qb_home/run"
  chmod 700 "$qb_home/run"
}

qb_start() {  # exe, args...
  qb_app=""
  env HOME="$qb_home" XDG_DATA_HOME="$qb_home/data" XDG_STATE_HOME="$qb_home/state" XDG_CONFIG_HOME="$qb_home/config" \
    XDG_RUNTIME_DIR="$qb_home/run" "${QB_ENV[@]}" \
    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$@" >"$qb_home/out.log" 2>&1 &
  qb_pid=$!
  local _
  for _ in $(seq 1 150); do
    qb_app="$(qb_find "$qb_pid" "$(basename "$1" | cut -c1-15)" || true)"
    [ -n "$qb_app" ] && return 0
    sleep 0.2
  done
  echo "the application did not start" >&2
  cat "$qb_home/out.log" >&2
  return 1
}

qb_stop() {
  [ -n "${qb_pid:-}" ] || return 0
  if [ -n "${qb_app:-}" ]; then
    # A flooded application may not get round to its quit for a long time: then it is killed.
    kill -TERM "$qb_app" 2>/dev/null || true
    local _
    for _ in $(seq 1 20); do kill -0 "$qb_app" 2>/dev/null || break; sleep 0.5; done
    kill -KILL "$qb_app" 2>/dev/null || true
  fi
  wait "$qb_pid" 2>/dev/null || true
  qb_pid="" qb_app=""
}

qb_cleanup() {
  qb_stop
  [ -n "${qb_home:-}" ] && rm -rf "$qb_home"
  qb_home=""
}

QB_ENV=()
