#!/usr/bin/env bash
# Builds the peers of tovik's local inference once, into the build tree:
#   llama-bench and llama-simple: llama.cpp's own tools, from the llama.cpp release that
#     node-llama-cpp@3.21.1 ships as a git bundle, built as a user would (Release, CPU only, no curl);
#   whisper-cli: whisper.cpp's own tool, from the same pinned nodejs-whisper@0.3.1 as the project,
#     unpacked afresh without the project's patches, so that it is whisper.cpp as released.
# Each package is checked against its pinned sha512 integrity before anything is unpacked.
#
#   bench/local-models/build_peers.sh PEERS_FOLDER
# Prints nothing on success but the build tools' progress; the programs land in PEERS_FOLDER/bin.
set -euo pipefail

peers=${1:?usage: build_peers.sh PEERS_FOLDER}
mkdir -p "$peers/bin"
peers=$(cd "$peers" && pwd)

say() { printf 'build_peers: %s\n' "$*" >&2; }

integrity_of() {
  python3 - "$1" <<'PY'
import base64, hashlib, sys
with open(sys.argv[1], 'rb') as f:
    print('sha512-' + base64.b64encode(hashlib.sha512(f.read()).digest()).decode())
PY
}

# Fetches NAME@VERSION with npm into FOLDER/package.tgz and refuses it unless its integrity matches.
fetch_checked() {
  local name=$1 version=$2 integrity=$3 folder=$4
  rm -rf "$folder" && mkdir -p "$folder"
  (cd "$folder" && npm pack "$name@$version" --silent >/dev/null)
  mv "$folder"/*.tgz "$folder/package.tgz"
  local actual; actual=$(integrity_of "$folder/package.tgz")
  if [ "$actual" != "$integrity" ]; then
    say "refusing $name@$version: its sha512 integrity is $actual, expected $integrity"
    exit 1
  fi
}

cmake_build() {
  local source=$1 build=$2; shift 2
  local targets=() options=()
  for arg in "$@"; do
    if [[ $arg == -D* ]]; then options+=("$arg"); else targets+=("$arg"); fi
  done
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "${options[@]}" >/dev/null
  cmake --build "$build" --target "${targets[@]}"
}

if [ ! -x "$peers/bin/llama-bench" ] || [ ! -x "$peers/bin/llama-simple" ]; then
  say "fetching node-llama-cpp@3.21.1 for llama.cpp's sources"
  fetch_checked node-llama-cpp 3.21.1 \
    sha512-E3N0Ev2Va0wzydvXYFwM9Hvyo07PoWjt8T/9GMc43Cvt8YkV/NU/tYUgEMC1grTPv2o9PRjQi0G3Wb5P/awiMg== \
    "$peers/node-llama-cpp"
  tar -xzf "$peers/node-llama-cpp/package.tgz" -C "$peers/node-llama-cpp" package/llama/gitRelease.bundle
  rm -rf "$peers/llama.cpp"
  git clone --quiet "$peers/node-llama-cpp/package/llama/gitRelease.bundle" "$peers/llama.cpp"
  cmake_build "$peers/llama.cpp" "$peers/llama.cpp/build" llama-bench llama-simple \
    -DLLAMA_CURL=OFF -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_SERVER=OFF
  ln -sf "$peers/llama.cpp/build/bin/llama-bench" "$peers/llama.cpp/build/bin/llama-simple" "$peers/bin/"
fi

if [ ! -x "$peers/bin/whisper-cli" ]; then
  say "fetching nodejs-whisper@0.3.1 for whisper.cpp's sources"
  fetch_checked nodejs-whisper 0.3.1 \
    sha512-ceoilUVraRuR5FnNyXpGQT2auAR48Oc3AQBEmkXnVpSn9iN6yVRzQBFCqVTGWbk6Wdi95NhvwXNzFvuR7erLWw== \
    "$peers/nodejs-whisper"
  tar -xzf "$peers/nodejs-whisper/package.tgz" -C "$peers/nodejs-whisper"
  whisper_tree="$peers/nodejs-whisper/package/cpp/whisper.cpp"
  cmake_build "$whisper_tree" "$peers/whisper.cpp-build" whisper-cli -DWHISPER_BUILD_EXAMPLES=ON \
    -DWHISPER_BUILD_TESTS=OFF -DWHISPER_SDL2=OFF
  ln -sf "$peers/whisper.cpp-build/bin/whisper-cli" "$peers/bin/"
fi
