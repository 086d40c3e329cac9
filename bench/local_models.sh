#!/usr/bin/env bash
# tovik's local generation, transcription and memory against llama.cpp's and whisper.cpp's own tools
# (llama-bench, llama-simple, whisper-cli) on the same models, prompts and thread counts: medians of
# alternating runs and their ratios, printed as one table. Not run by CI: it takes minutes, and it
# starts one spinning process per processor for the cases of a busy machine.
#
#   bench/local_models.sh [--runs N] [--timeout SECONDS] [--only TEXT]
#
# Builds tovik and the model generators (as scripts/tovik does), the peers once into
# BUILD/bench-peers, and the models and the recording into BUILD/bench-fixtures, where BUILD is
# TOVIK_BUILD_DIR or build/release. Report the machine's load with the figures.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${TOVIK_BUILD_DIR:-$root/build/release}"
here="$root/bench/local-models"

"$root/scripts/bootstrap"
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tovik tiny_gguf make_tiny_whisper_model >/dev/null
"$here/build_peers.sh" "$build/bench-peers"
"$here/make_fixtures.sh" "$build" "$build/bench-fixtures"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); tovik $(git -C "$root" rev-parse --short HEAD)" >&2
exec python3 "$here/compare.py" --tovik "$build/bin/tovik" --peers "$build/bench-peers" \
  --fixtures "$build/bench-fixtures" "$@"
