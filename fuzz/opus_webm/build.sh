#!/usr/bin/env bash
# Builds and runs the libFuzzer target of the Matroska/WebM reader (clang 14, ASan and UBSan).
#   fuzz/opus_webm/build.sh [seconds]   (default 60; 0 only builds)
# Seeds are WebM files made by the test writer; the corpus stays under build/fuzz/opus_webm.
set -euo pipefail
cd "$(dirname "$0")/../.."
SECONDS_TO_RUN="${1:-60}"
OUT=build/fuzz/opus_webm
mkdir -p "$OUT/corpus"
CXX="${CXX:-clang++-14}"
FLAGS=(-std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -isystem fuzz/opus_webm/shim -Isrc)
"$CXX" "${FLAGS[@]}" fuzz/opus_webm/fuzz_matroska.cpp src/opus_webm/matroska.cpp src/opus_webm/input.cpp \
  src/error/error.cpp -o "$OUT/fuzz_matroska"
# Seeds from the WebM writer of the tests (built with the normal compiler).
if [ ! -f "$OUT/corpus/.seeded" ]; then
  g++ -std=c++23 -O1 -Isrc -Itests fuzz/opus_webm/make_seeds.cpp -lopus -o "$OUT/make_seeds"
  "$OUT/make_seeds" "$OUT/corpus"
  touch "$OUT/corpus/.seeded"
fi
if [ "$SECONDS_TO_RUN" != 0 ]; then
  "$OUT/fuzz_matroska" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -timeout=10 "$OUT/corpus"
fi
