#!/usr/bin/env bash
# The web process behind the main window with a 10 000-card library: its resident memory once
# the board is shown and after 50 plays of cards spread over the library, each play sent to the
# local API and played by an overlay page stand-in (bench/shell/overlay_peer.py) that answers
# "played" at once and "ended" 300 ms later. The application runs in a home, X server and
# session bus of its own with the main window shown; a figure is read once the web process's
# RSS has settled (three readings a second apart within 2 MiB). It also prints the web process's
# CPU time over the plays. Xvfb's OpenGL is Mesa's software rasterizer, so the windows draw
# without the GPU path there, as on any desktop without a GPU driver.
#
# Goal: at most 300 MB. Baseline: 1.8 GB, the board with every card mounted.
#
# PICTURES=N gives the first N cards (the ones the board shows at the top) a PICTURE_PX-square
# picture (480 by default) instead of a missing file, for what the thumbnails hold.
#
# Not a test: run by hand on an idle machine (needs Xvfb, dbus-run-session, python3 and curl):
#   scripts/build --target quibbet bench_store && bench/ui/board_rss.sh [build/main]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build/main}"
exe="${QUIBBET_EXE:-$build/quibbet}"
writer="$build/bench/store/bench_store"
cards="${CARDS:-10000}"
plays="${PLAYS:-50}"
pictures="${PICTURES:-0}"
picture_px="${PICTURE_PX:-480}"
. "$here/../shell/app.sh"

peer=""
trap '[ -n "$peer" ] && kill "$peer" 2>/dev/null; qb_cleanup' EXIT

# The largest web process's RSS once it has settled, in KiB.
settled_rss() {
  local last=0 now calm=0 p
  for _ in $(seq 1 180); do
    now=0
    for p in $(qb_web_processes); do
      local r; r="$(qb_field "$p" VmRSS)"
      [ "${r:-0}" -gt "$now" ] && now="$r"
    done
    if [ "$now" -gt 0 ] && [ $((now - last)) -lt 2048 ] && [ $((last - now)) -lt 2048 ]; then
      calm=$((calm + 1))
      [ "$calm" -ge 3 ] && { echo "$now"; return 0; }
    else
      calm=0
    fi
    last="$now"
    sleep 1
  done
  echo "$last"
}

qb_home
"$writer" --write-folder "$qb_data" "$cards"
port="$(qb_free_port)"
cat >"$qb_data/settings.json" <<JSON
{"remote": {"token": "benchtoken"}, "starterSeeded": true, "onboarded": true, "overlayPort": $port,
 "checkUpdates": false, "shareUsageData": false, "audio": {"stream": "overlay", "monitor": false}}
JSON
# The played cards' sounds: half a second of silence each.
ids=()
for i in $(seq 0 $((plays - 1))); do ids+=("card-$(( (i * 7919) % cards ))"); done
python3 - "$qb_data/media" "${ids[@]}" <<'PY'
import sys, wave
folder, ids = sys.argv[1], sys.argv[2:]
for card in ids:
    with wave.open(f"{folder}/{card}.mp3", "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(22050); w.writeframes(b"\0\0" * 11025)
PY
# The pictures: a PNG of coloured squares (the server sniffs nothing; WebKit reads the signature).
python3 - "$qb_data/media" "$pictures" "$picture_px" <<'PY'
import struct, sys, zlib
folder, count, side = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rows = b"".join(b"\0" + bytes(v for x in range(side) for v in (x // 40 * 50 % 256, y // 40 * 70 % 256, 128)) for y in range(side))
chunk = lambda t, b: struct.pack(">I", len(b)) + t + b + struct.pack(">I", zlib.crc32(t + b))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
for i in range(count):
    with open(f"{folder}/card-{i}.gif", "wb") as f:
        f.write(png)
PY

QB_ENV=(${BOARD_RSS_ENV:-})
qb_start "$exe"
shown="$(settled_rss)"
echo "web processes: $(qb_web_processes | tr '\n' ' ')"
echo "board shown: $(qb_mib "$shown")"

web="$(qb_web_processes | head -1)"
cpu_before="$(qb_cpu_ticks "$web")"

mkfifo "$qb_home/peer.out"
python3 "$here/../shell/overlay_peer.py" "$port" 300 >"$qb_home/peer.out" &
peer=$!
exec {peer_out}<"$qb_home/peer.out"
read -r -u "$peer_out" line
[ "$line" = connected ] || { echo "overlay stand-in: $line" >&2; exit 1; }
n=0
for id in "${ids[@]}"; do
  outcome="$(curl -s --max-time 30 "http://127.0.0.1:$port/api/play/$id")"
  n=$((n + 1))
  case "$outcome" in
    *'"played"'*) read -r -u "$peer_out" line ;;
    *) echo "play $n ($id): $outcome" >&2 ;;
  esac
done
cpu_plays="$(( $(qb_cpu_ticks "$web") - cpu_before ))"
after="$(settled_rss)"
echo "after $plays plays: $(qb_mib "$after")"
echo "web process CPU during the plays: $(awk -v t="$cpu_plays" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.2f s", t / hz}')"
awk -v s="$shown" -v a="$after" 'BEGIN {
  printf "main window web process RSS with '"$cards"' cards ('"$pictures"' with pictures): board shown %.0f MiB, after '"$plays"' plays %.0f MiB (goal <= 300 MB; baseline 1.8 GB: %.2f of it)\n",
         s / 1024, a / 1024, a * 1024 / 1.8e9 }'
