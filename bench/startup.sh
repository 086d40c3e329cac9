#!/usr/bin/env bash
# Whole-process time of tovik's light commands on the debug runtime, against starting `true`
# (a bare process) and `tovik --version` (the process with its run time, doing no command).
# Prints each median and its ratios, then checks that no inference library is linked in:
# start-up cost is all these commands are, and it must stay light.
#
#   bench/startup.sh [PATH_TO_TOVIK] [RUNS]
#
# Default program: build/release/bin/tovik (TOVIK_BUILD_DIR is honoured, as by scripts/tovik).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tovik="${1:-${TOVIK_BUILD_DIR:-$root/build/release}/bin/tovik}"
runs="${2:-300}"

command -v hyperfine >/dev/null || { echo "bench/startup.sh: hyperfine is not installed" >&2; exit 1; }
[[ -x "$tovik" ]] || { echo "bench/startup.sh: no program at $tovik (build it first)" >&2; exit 1; }

# No configured model: every command runs on the debug runtime, with no network.
while IFS='=' read -r name _; do
  [[ "$name" == TOVIK_* ]] && unset "$name"
done < <(env)

results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT

# -N runs each command without a shell, so the baseline is one bare process start.
hyperfine -N --style basic --warmup 20 --runs "$runs" --export-json "$results/startup.json" \
  --command-name 'true' "$(command -v true)" \
  --command-name 'tovik --version' "$tovik --version" \
  --command-name 'tovik tools' "$tovik tools" \
  --command-name 'tovik run-text' "$tovik run-text --text 'Please review my coaching offer'" \
  >/dev/null

jq -r '
  def ratio($a; $b): (($a / $b) * 100 | round) / 100 | tostring;
  def pad($n): . + (" " * ($n - length));
  .results as $r
  | $r[0].median as $bare
  | $r[1].median as $version
  | "\("command" | pad(18))\("median" | pad(12))\("/ true" | pad(10))/ tovik --version",
    ($r[] | "\(.command | pad(18))\("\((.median * 1e5 | round) / 100) ms" | pad(12))"
            + "\("x" + ratio(.median; $bare) | pad(10))x\(ratio(.median; $version))")
' "$results/startup.json"

# Nothing of llama.cpp, whisper.cpp or ggml may be linked in or loaded by these commands.
if symbols="$(nm -C "$tovik" 2>/dev/null)" && [[ -n "$symbols" ]]; then
  echo "inference symbols in the program: $(grep -ciE 'ggml|llama|whisper' <<<"$symbols" || true)"
else
  echo "inference symbols in the program: unknown (no nm, or the program is stripped)"
fi
echo "inference libraries it loads: $(ldd "$tovik" 2>/dev/null | grep -ciE 'ggml|llama|whisper' || true)"
