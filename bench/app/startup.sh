#!/usr/bin/env bash
# Start-up of the real application with a 10 000-card library, window shown: when the process
# is ready (windows built, main loop about to run), when the page's first request is served,
# when the page first paints (its own first-contentful-paint), and when setup is done, each in
# ms since the run began, read from the trace the application writes when QUIBBET_STARTUP_TRACE
# names a file. Given several executables (a build before and after a change), the starts take
# turns in rounds of a new random order; the medians per executable are printed last.
#
# Not a test: run by hand (needs Xvfb and dbus-run-session; a busy machine widens the spread):
#   scripts/build --target quibbet bench_store && bench/app/startup.sh [exe ...]
# ROUNDS (default 7) and CARDS (default 10000) change the amount.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../shell/app.sh"
[ $# -gt 0 ] || set -- build/main/quibbet
writer="${WRITER:-build/main/bench/store/bench_store}"
rounds="${ROUNDS:-7}"
cards="${CARDS:-10000}"
marks="ready page-request first-contentful-paint setup-done"
results="$(mktemp /tmp/qb-startup-XXXXXX)"
trap 'rm -f "$results"; qb_cleanup' EXIT

mark() { awk -v k="$1" '$1 == k {print $2; exit}' "$2"; }

start_once() {  # exe
  local exe="$1" t line="$1"
  qb_home
  "$writer" --write-folder "$qb_data" "$cards"
  # Nothing leaves the machine: no update check, no usage signals, the tip service on a closed port.
  cat >"$qb_data/settings.json" <<JSON
{"remote": {"token": "benchtoken"}, "starterSeeded": true, "overlayPort": $(qb_free_port), "checkUpdates": false, "shareUsageData": false}
JSON
  QB_ENV=(QUIBBET_STARTUP_TRACE="$qb_home/trace" QUIBBET_TIP_API_BASE="http://127.0.0.1:9")
  qb_start "$exe"
  for _ in $(seq 1 600); do
    [ -s "$qb_home/trace" ] && grep -q '^setup-done ' "$qb_home/trace" && grep -q '^first-contentful-paint ' "$qb_home/trace" && break
    sleep 0.1
  done
  qb_stop
  for m in $marks; do
    t="$( [ -f "$qb_home/trace" ] && mark "$m" "$qb_home/trace" || true)"
    line+=" ${t:-nan}"
  done
  echo "$line" | tee -a "$results" >&2
  qb_cleanup
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
for r in $(seq 1 "$rounds"); do
  for exe in $(printf '%s\n' "$@" | shuf); do start_once "$exe"; done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

awk -v cards="$cards" '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n ? a[int((n + 1) / 2)] : "nan"
  }
  $2 != "nan" && $3 != "nan" {
    ready[$1] = ready[$1] " " $2; page[$1] = page[$1] " " ($3 - $2)
    if ($4 != "nan") paint[$1] = paint[$1] " " ($4 - $2)
    if ($5 != "nan") done_[$1] = done_[$1] " " $5
    n[$1]++
  }
  END {
    printf "start-up with %d cards, medians in ms (page and paint after ready, setup done after the run began):\n", cards
    for (e in n)
      printf "  %s (%d starts): ready %.0f, page request +%.0f, first contentful paint +%.0f, setup done %.0f\n",
             e, n[e], median(ready[e]), median(page[e]), median(paint[e]), median(done_[e])
  }' "$results"
