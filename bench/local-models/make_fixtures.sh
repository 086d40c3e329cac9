#!/usr/bin/env bash
# Writes the benchmark's models with the project's own generators, and a 60 s recording.
#   bench/local-models/make_fixtures.sh BUILD_FOLDER FIXTURES_FOLDER
# Files already there are kept: the generators give the same bytes for the same options.
set -euo pipefail

build=${1:?usage: make_fixtures.sh BUILD_FOLDER FIXTURES_FOLDER}
out=${2:?usage: make_fixtures.sh BUILD_FOLDER FIXTURES_FOLDER}
mkdir -p "$out"

gguf() { [ -f "$out/$1" ] || "$build/tools/tiny-gguf/tiny_gguf" "$out/$1" "${@:2}"; }
whisper() { [ -f "$out/$1" ] || "$build/tools/whisper-tiny-model/make_tiny_whisper_model" "$out/$1" "${@:2}"; }

# 57M parameters: a 768-wide residual stream in 8 layers, about 220 MB in f32.
medium=(--embedding-length 768 --block-count 8 --feed-forward-length 2048 --head-count 12)
gguf tiny.gguf
gguf 57m.gguf "${medium[@]}"
# Ends every generation at once: with a short prompt its memory is the model and the context.
gguf 57m-32k-context.gguf "${medium[@]}" --context-length 32768 --favour end-of-generation

whisper whisper-tiny-test.bin
# whisper's own tiny shape (39M parameters, full 30 s windows), so the encoder does a real model's work.
whisper whisper-39m.bin --state 384 --heads 6 --layers 4 --audio-context 1500 --text-context 448

if [ ! -f "$out/speech-60s.wav" ]; then
  text="The quarterly report is due on Friday. Please review the coaching offer, check the numbers \
in the second table, and send your notes to the team before the meeting starts at ten."
  espeak-ng -s 150 -w "$out/speech.wav" "$text"
  # Repeated and cut to exactly 60 s of 16 kHz mono 16-bit PCM, as both programs read it.
  sox "$out/speech.wav" -r 16000 -c 1 -b 16 "$out/speech-60s.wav" repeat 20 trim 0 60
  rm "$out/speech.wav"
fi
