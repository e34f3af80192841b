#!/usr/bin/env bash
# Checks that kelvo_interleave times the start and nothing else: it and
# kelvo_bare_loop, a bare vfork, execve and wait with the clock around them,
# time the same copies of raw, floor, kelvo and the dynamic kelvo by turns,
# and each prints every program's median as a ratio to the floor's. The two
# should agree to within their spread from repeat to repeat; a timer with a
# cost of its own in every start brings every ratio towards 1.
# KELVO_BENCH_ROUNDS (default 2000) and KELVO_BENCH_REPEATS (default 3) set
# the sizes, as for bench/startup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${KELVO_BENCH_ROUNDS:-2000}
repeats=${KELVO_BENCH_REPEATS:-3}

cmake --workflow --preset bench >/dev/null
cmake --preset bench -B build/bench-dynamic -DKELVO_STATIC=OFF >/dev/null
cmake --build build/bench-dynamic --target kelvo >/dev/null

programs=build/bench/timer-check
rm -rf "$programs"
mkdir -p "$programs"
cp build/bench/bench/kelvo_raw "$programs/raw"
cp build/bench/bench/kelvo_floor "$programs/floor"
cp build/bench/kelvo "$programs/kelvo"
cp build/bench-dynamic/kelvo "$programs/kelvo-dynamic"
names=(raw floor kelvo kelvo-dynamic)
# One page-cache state for all, as bench/startup.sh makes it.
sync -- "${names[@]/#/$programs/}"
for name in "${names[@]}"; do
  dd if="$programs/$name" iflag=nocache count=0 status=none
  "$programs/$name" >/dev/null
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ratios() { # the medians a timer printed, "NAME NS" or "PATH NS", as ratios to the floor's
  awk '{ sub(".*/", "", $1); ns[$1] = $2; order[NR] = $1 }
    END { for (i = 1; i <= NR; i++) printf " %s %.3f", order[i], ns[order[i]] / ns["floor"]; print "" }' "$1"
}
echo "$repeats repeats of $rounds rounds, $(nproc) cores, $(uname -r); time / floor:"
interleaved=()
for name in "${names[@]}"; do interleaved+=("$name=$programs/$name"); done
for ((repeat = 0; repeat < repeats; repeat++)); do
  build/bench/bench/kelvo_interleave "$rounds" "${interleaved[@]}" >"$scratch/interleave"
  build/bench/bench/kelvo_bare_loop "$rounds" "${names[@]/#/$programs/}" \
    </dev/null >/dev/null 2>"$scratch/bare" || {
    cat "$scratch/bare" >&2
    exit 1
  }
  echo "kelvo_interleave$(ratios "$scratch/interleave")" | tee -a "$scratch/all"
  echo "kelvo_bare_loop $(ratios "$scratch/bare")" | tee -a "$scratch/all"
done
# Each timer's median of the repeats, program by program.
echo "median of the repeats:"
for timer in kelvo_interleave kelvo_bare_loop; do
  printf '%-16s' "$timer"
  for ((field = 3; field <= 2 * ${#names[@]} + 1; field += 2)); do
    awk -v timer="$timer" -v field="$field" '$1 == timer { print $field }' "$scratch/all" |
      sort -g | awk -v name="${names[(field - 3) / 2]}" \
      '{ v[NR] = $1 } END { printf " %s %.3f", name, v[int((NR + 1) / 2)] }'
  done
  echo
done
