#!/usr/bin/env bash
# Start-up of tovik's light commands on the debug runtime against starting `true` (a bare
# process), with 2 processors allowed and with all of this process's. tovik links llama.cpp and
# whisper.cpp statically by design; what start-up must not do is use them. Checks, each printed as
# a pass or a fail line (the script ends with status 1 when one fails):
#   - with 2 processors, `tovik --version` takes at most 2.5 times as long as `true`: medians of
#     hyperfine runs in blocks that alternate their order, both measured in this run;
#   - each command starts at most one thread more than the processors it may use (strace);
#   - each command opens no file but the dynamic loader's and processor and cgroup information:
#     no model file, no search for backends (strace);
#   - no command reaches the inference libraries' initialisation (gdb breakpoints).
# Printed as figures: the machine's load and each processor's busy share before the timings,
# the medians and their ratios, and the page faults.
#
#   bench/startup.sh [PATH_TO_TOVIK] [ROUNDS]
#
# Default program: build/release/bin/tovik (TOVIK_BUILD_DIR is honoured, as by scripts/tovik).
# ROUNDS (default 15) blocks of 20 runs of each command, for each set of processors.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tovik="${1:-${TOVIK_BUILD_DIR:-$root/build/release}/bin/tovik}"
rounds="${2:-15}"
ratio_goal=2.5

for tool in hyperfine jq strace gdb taskset /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "bench/startup.sh: $tool is not installed" >&2; exit 1; }
done
[[ -x "$tovik" ]] || { echo "bench/startup.sh: no program at $tovik (build it first)" >&2; exit 1; }

# No configured model: every command runs on the debug runtime, with no network.
while IFS='=' read -r name _; do
  [[ "$name" == TOVIK_* ]] && unset "$name"
done < <(env)

results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT

names=('true' 'tovik --version' 'tovik tools' 'tovik run-text')
# shellcheck disable=SC2034  # read through argv_of
command_0=("$(command -v true)")
# shellcheck disable=SC2034
command_1=("$tovik" --version)
# shellcheck disable=SC2034
command_2=("$tovik" tools)
# shellcheck disable=SC2034
command_3=("$tovik" run-text --text 'Please review my coaching offer')
argv_of() { local -n words="command_$1"; argv=("${words[@]}"); }
# The same words as one line, quoted as hyperfine splits it.
line_of() { argv_of "$1"; printf '%q ' "${argv[@]}"; }

failed=0
report() {  # report pass|fail TEXT
  printf '%s  %s\n' "$1" "$2"
  [[ "$1" == pass ]] || failed=1
}

median() { jq -s 'sort | if length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2 end'; }
ratio() { printf 'x%.2f' "$(jq -n "$1 / $2")"; }

# The processors this process may use; the first two of them for the 2-processor runs.
mapfile -t mine < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)), sep="\n")')
all_cpus="$(IFS=,; echo "${mine[*]}")"
sets=("${#mine[@]}:$all_cpus")
(( ${#mine[@]} > 2 )) && sets=("2:${mine[0]},${mine[1]}" "${sets[@]}")

for set in "${sets[@]}"; do
  count="${set%%:*}" cpus="${set#*:}"
  echo
  echo "== $count processors allowed (taskset -c $cpus)"
  state="$(python3 "$root/bench/machine_state.py" "$cpus")"
  echo "before the timings: $state"

  # Time: hyperfine blocks of 20 runs per command, the order reversed in every other block.
  for ((round = 0; round < rounds; round++)); do
    order=(0 1 2 3)
    (( round % 2 == 1 )) && order=(3 2 1 0)
    block=()
    for i in "${order[@]}"; do block+=(--command-name "${names[$i]}" "$(line_of "$i")"); done
    taskset -c "$cpus" hyperfine -N --style none --warmup 3 --runs 20 \
      --export-json "$results/times-$count-$round.json" "${block[@]}" >/dev/null 2>"$results/hyperfine.err" ||
      { cat "$results/hyperfine.err" >&2; exit 1; }
  done
  # Page faults: eleven runs of each command, alternating, as wait4 reports them.
  for ((round = 0; round < 11; round++)); do
    for i in 0 1 2 3; do
      argv_of "$i"
      taskset -c "$cpus" /usr/bin/time -f %R -a -o "$results/faults-$count-$i" "${argv[@]}" >/dev/null 2>&1
    done
  done

  printf '%-18s%12s%10s%16s%14s%10s\n' command median '/ true' '/ --version' 'page faults' '/ true'
  declare -A time_of faults_of
  for i in 0 1 2 3; do
    time_of[$i]="$(jq --arg n "${names[$i]}" '.results[] | select(.command == $n) | .times[]' \
      "$results"/times-"$count"-*.json | median)"
    faults_of[$i]="$(median <"$results/faults-$count-$i")"
  done
  for i in 0 1 2 3; do
    printf '%-18s%9.2f ms%10s%16s%14s%10s\n' "${names[$i]}" "$(jq -n "${time_of[$i]} * 1000")" \
      "$(ratio "${time_of[$i]}" "${time_of[0]}")" "$(ratio "${time_of[$i]}" "${time_of[1]}")" \
      "${faults_of[$i]}" "$(ratio "${faults_of[$i]}" "${faults_of[0]}")"
  done

  version_ratio="$(ratio "${time_of[1]}" "${time_of[0]}")"
  if (( count == 2 )); then
    verdict="$(jq -nr "if ${time_of[1]} / ${time_of[0]} <= $ratio_goal then \"pass\" else \"fail\" end")"
    report "$verdict" "tovik --version takes $version_ratio the time of true with 2 processors, goal at most x$ratio_goal (${state##*: })"
  fi

  # Threads and files, from one traced run of each tovik command.
  threads=() strays=()
  for i in 1 2 3; do
    argv_of "$i"
    trace="$results/trace-$count-$i"
    taskset -c "$cpus" strace -f -qq -e trace=clone,clone3,open,openat,openat2 -o "$trace" "${argv[@]}" >/dev/null
    threads+=("${names[$i]} $(grep -c 'CLONE_THREAD' "$trace" || true)")
    # The dynamic loader's cache and libraries, processor counts and cgroup limits, and /dev/null
    # (which holds a standard stream that was closed at start).
    while IFS= read -r path; do
      strays+=("${names[$i]}: $path")
    done < <(grep -oE 'open(at2?)?\((AT_FDCWD, )?"[^"]*"' "$trace" | sed -E 's/.*"(.*)"/\1/' |
      grep -vE '^/etc/ld\.so\.(cache|preload)$|\.so(\.[0-9]+)*$|^/sys/devices/system/cpu/|^/sys/fs/cgroup/|^/proc/(self|thread-self)/|^/dev/null$' || true)
  done
  most=$((count + 1)) over=0
  for entry in "${threads[@]}"; do (( ${entry##* } <= most )) || over=1; done
  summary="$(IFS=,; echo "${threads[*]}")"
  report "$([[ $over == 0 ]] && echo pass || echo fail)" \
    "threads started with $count processors allowed, at most $most: ${summary//,/, }"
  if (( ${#strays[@]} == 0 )); then
    report pass "files opened with $count processors allowed: only the dynamic loader's, processor and cgroup information"
  else
    report fail "files opened with $count processors allowed beyond the dynamic loader's, processor and cgroup information: $(IFS=';'; echo "${strays[*]}")"
  fi
done

# The inference libraries' entry points that any use of them passes through.
echo
entry_points=(ggml_init ggml_cpu_init ggml_numa_init ggml_backend_load_all ggml_threadpool_new llama_backend_init
              llama_model_load_from_file whisper_init_with_params_no_state gguf_init_from_file)
breaks=()
for point in "${entry_points[@]}"; do breaks+=(-ex "break $point"); done
reached=()
for i in 1 2 3; do
  argv_of "$i"
  # `tty` sends the program's streams away; `run >FILE` would replace its arguments.
  listing="$(gdb -nx -batch -ex 'set breakpoint pending off' "${breaks[@]}" -ex 'tty /dev/null' -ex run \
    -ex 'info breakpoints' --args "${argv[@]}" 2>&1)"
  set_points="$(grep -cE '^[0-9]+ +breakpoint +keep +y' <<<"$listing" || true)"
  hits="$(grep -B1 'breakpoint already hit' <<<"$listing" | grep -oE '<[a-z_0-9]+' | tr -d '<' || true)"
  if (( set_points != ${#entry_points[@]} )); then
    reached+=("${names[$i]}: only $set_points of ${#entry_points[@]} breakpoints could be set")
  elif [[ -n "$hits" ]]; then
    reached+=("${names[$i]}: ${hits//$'\n'/ }")
  elif ! grep -q 'exited normally' <<<"$listing"; then
    reached+=("${names[$i]}: did not run to its end under gdb")
  fi
done
if (( ${#reached[@]} == 0 )); then
  report pass "no command reaches ${entry_points[*]}"
else
  report fail "inference libraries reached: $(IFS=';'; echo "${reached[*]}")"
fi

exit "$failed"
