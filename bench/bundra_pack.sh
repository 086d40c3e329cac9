#!/usr/bin/env bash
# Peak memory and time of `bundra developer-sign` over a plugin folder of about 1 GB (a few large
# files and 2,000 small ones), against its peers doing the same reading, hashing and archiving:
# `b3sum --num-threads 1` over every file plus `tar cf` of the folder. The rounds alternate which
# goes first, bundra or the peers, on a warm page cache; each figure is the median of the rounds,
# and the ratios are bundra's medians over the peers' (time: b3sum + tar; memory: the larger of
# the two) and over the folder's size.
#
# Equal work: bundra writes its package past the page cache wherever the file system allows, so
# its run ends with the data on the device. tar's timing therefore includes `sync` of its archive
# and of the folder it lies in; timed without it, tar would only fill the cache and leave the
# writing to the kernel after the clock stops. (Timing both through the cache is not possible:
# bundra has no switch for it, and the direct write is what it does for its users.)
#
# Repacking: bundra run again over the package it wrote before (as `--output` over last build's
# package does), which it looks into for a copy of the private key before replacing it; its time
# is set against a fresh pack's plus the removal of the earlier package (`rm`), measured in the
# same rounds: replacing a file frees the old one's blocks, which a fresh pack is spared, and on a
# file system mounted with online discard that alone takes about a third of a second per gigabyte.
# The earlier package lies on the device, not in the cache, as bundra wrote it.
#
# Goals: time at most 1.2 times the peers', peak memory at most 1.1 times the folder, repacking at
# most 1.15 times removing the package and packing afresh. The script exits 1 when a goal is
# missed, 2 when it cannot measure.
#
#   bench/bundra_pack.sh [PATH_TO_BUNDRA] [ROUNDS] [SCRATCH_PARENT]
#
# Default program: build/release/bin/bundra (TOVIK_BUILD_DIR is honoured); 6 rounds (an even number
# lets the fresh pack and the repack follow the peers equally often); the folder
# is made under /tmp and removed afterwards.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bundra="${1:-${TOVIK_BUILD_DIR:-$root/build/release}/bin/bundra}"
rounds="${2:-6}"
parent="${3:-/tmp}"

for tool in b3sum tar /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench/bundra_pack.sh: $tool is not installed" >&2; exit 2; }
done
[[ -x "$bundra" ]] || { echo "bench/bundra_pack.sh: no program at $bundra (build it first)" >&2; exit 2; }

# The folder, bundra's package and tar's archive: three times the folder, with some room to spare.
large_files=4 large_mib=240 small_files=2000 small_bytes=4096
needed_kib=$(( (large_files * large_mib * 1024 + small_files * small_bytes / 1024) * 3 + 512 * 1024 ))
available_kib="$(df -Pk "$parent" | awk 'NR == 2 { print $4 }')"
if (( available_kib < needed_kib )); then
  echo "bench/bundra_pack.sh: $parent has ${available_kib} KiB free, ${needed_kib} KiB are needed" >&2
  exit 2
fi

work="$(mktemp -d "$parent/bundra-pack-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
folder="$work/plugin"
mkdir -p "$folder/assets" "$folder/skills"
cp "$root/bundra/testdata/ordinary-plugin/zpk.template.json" "$folder/"
for i in $(seq 1 "$large_files"); do
  head -c "$(( large_mib * 1024 * 1024 ))" /dev/urandom >"$folder/assets/model-$i.bin"
done
head -c "$(( small_files * small_bytes ))" /dev/urandom >"$work/small"
split -a 4 -d -b "$small_bytes" "$work/small" "$folder/skills/note-"
rm "$work/small"
# The fixture template names plugin.wasm; an ordinary small file serves.
cp "$folder/skills/note-0000" "$folder/plugin.wasm"
folder_bytes="$(du -sb "$folder" | cut -f1)"
find "$folder" -type f -exec cat {} + >/dev/null  # warm the page cache before the first round

keys="$root/bundra/testdata"
load() { cut -d' ' -f1-3 /proc/loadavg; }
load_before="$(load)"
echo "load average before the rounds: $load_before ($(nproc) processors)"
measure() {  # NAME COMMAND...: appends "seconds peak_kib" to $work/NAME
  local name="$1"
  shift
  # Whatever the run before left for the file system to finish (a large file's removal, the
  # journal) is finished first, so that it is no run's cost.
  sync
  /usr/bin/time -f '%e %M' -o "$work/time.out" "$@" >/dev/null 2>"$work/stderr" ||
    { echo "bench/bundra_pack.sh: $name failed:" >&2; cat "$work/stderr" >&2; exit 2; }
  cat "$work/time.out" >>"$work/$name"
}
pack() {  # NAME: one run of bundra into out.zpk, kept for the next repack
  measure "$1" "$bundra" developer-sign --root "$folder" --output "$work/out.zpk" \
    --developer-public-key "$keys/developer.pub" --developer-private-key "$keys/developer.key"
}
# Replacing the package includes removing the earlier one, which a fresh pack is spared: timed on
# its own, it shows how much of a repack's time that is.
remove_package() {
  if [[ -e "$work/out.zpk" ]]; then measure remove rm "$work/out.zpk"; fi
}
run_bundra() {  # a fresh pack: no package where it writes
  pack bundra
}
run_repack() {  # over the package that the run before left
  pack repack
}
run_peers() {
  measure b3sum sh -c 'find "$1" -type f -print0 | xargs -0 b3sum --num-threads 1' b3sum "$folder"
  measure tar sh -c 'tar cf "$1" -C "$2" . && sync "$1" "${1%/*}"' tar "$work/out.tar" "$folder"
  rm -f "$work/out.tar"
}
# What ran just before changes the next run's time: the peers' archive write, its sync and its
# removal most of all, which slow the run right after them. So each round starts with the peers,
# and bundra's two runs take turns right after them: the odd rounds pack fresh first (the earlier
# package removed before the peers) and then repack over that package, the even rounds repack
# first (over the package of the round before), then remove it and pack fresh.
for round in $(seq 1 "$rounds"); do
  round_load="$(load)"
  if (( round % 2 == 1 )); then
    order="remove, peers, bundra, repack"
    remove_package
    run_peers
    run_bundra
    run_repack
  else
    order="peers, repack, remove, bundra"
    run_peers
    run_repack
    remove_package
    run_bundra
  fi
  echo "round $round ($order, load $round_load): bundra $(tail -n 1 "$work/bundra" | cut -d' ' -f1) s," \
    "repack $(tail -n 1 "$work/repack" | cut -d' ' -f1) s," \
    "b3sum $(tail -n 1 "$work/b3sum" | cut -d' ' -f1) s, tar + sync $(tail -n 1 "$work/tar" | cut -d' ' -f1) s"
done

median() {  # FILE COLUMN
  sort -n -k "$2" "$1" | awk -v column="$2" '{ values[NR] = $column } END { print values[int((NR + 1) / 2)] }'
}
bundra_s="$(median "$work/bundra" 1)" bundra_kib="$(median "$work/bundra" 2)"
repack_s="$(median "$work/repack" 1)" remove_s=0
if [[ -s "$work/remove" ]]; then remove_s="$(median "$work/remove" 1)"; fi  # none in a single round
b3sum_s="$(median "$work/b3sum" 1)" b3sum_kib="$(median "$work/b3sum" 2)"
tar_s="$(median "$work/tar" 1)" tar_kib="$(median "$work/tar" 2)"
verdict=0
awk -v folder="$folder_bytes" -v rounds="$rounds" -v load="$load_before" \
  -v bs="$bundra_s" -v bk="$bundra_kib" -v rs="$repack_s" -v ms="$remove_s" -v ss="$b3sum_s" -v sk="$b3sum_kib" -v ts="$tar_s" -v tk="$tar_kib" '
  BEGIN {
    mib = 1024 * 1024
    printf "folder: %.0f MiB (%d files), %d rounds, load average before the rounds: %s\n",
      folder / mib, '"$(( large_files + small_files + 2 ))"', rounds, load
    printf "%-12s %10s %14s\n", "program", "median s", "peak RSS MiB"
    printf "%-12s %10.2f %14.0f\n", "bundra", bs, bk / 1024
    printf "%-12s %10.2f\n", "repack", rs
    printf "%-12s %10.2f %14.0f\n", "b3sum", ss, sk / 1024
    printf "%-12s %10.2f %14.0f\n", "tar + sync", ts, tk / 1024
    peer_kib = sk > tk ? sk : tk
    time_ratio = bs / (ss + ts)
    memory_ratio = bk * 1024 / folder
    printf "time: bundra / (b3sum + tar + sync) = %.2f (goal at most 1.2): %s\n", time_ratio,
      time_ratio <= 1.2 ? "met" : "MISSED"
    printf "peak memory: bundra / folder = %.2f (goal at most 1.1): %s\n", memory_ratio,
      memory_ratio <= 1.1 ? "met" : "MISSED"
    printf "peak memory: bundra / larger peer = %.2f (no goal: the package is held whole by design)\n", bk / peer_kib
    # Equal work: a repack removes the earlier package (the file system frees its blocks) where a
    # fresh pack has nothing to remove.
    repack_ratio = rs / (ms + bs)
    printf "repack: over the earlier package / (removing it + fresh) = %.2f (goal at most 1.15): %s\n",
      repack_ratio, repack_ratio <= 1.15 ? "met" : "MISSED"
    printf "repack: over the earlier package / fresh = %.2f (no goal; removing the earlier package: %.2f s)\n",
      rs / bs, ms
    exit (time_ratio > 1.2 || memory_ratio > 1.1 || repack_ratio > 1.15)
  }' || verdict=1
echo "load average after the rounds: $(load)"
exit "$verdict"
