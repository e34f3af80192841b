#!/usr/bin/env bash
# Start-up of kelvo against what bounds it, measured side by side:
#
#   raw        two system calls, nothing linked: the kernel's limit
#   floor      a static C program that only write(2)s the line, linked with
#              the toolchain's defaults: what a plain static program gets
#   busybox    busybox-static's `busybox echo`, another static tool
#   true, echo /bin/true and /bin/echo, dynamic, as Debian ships them
#   kelvo      the default build, and kelvo-copy, the same bytes again: the
#              A/A row, whose ratio is the measurement's noise
#   kelvo-pie, kelvo-unordered, kelvo-unhardened, kelvo-dynamic
#              the default with one setting changed
#
# Every program is copied into one folder and put in one page-cache state:
# written back, its pages dropped (dd iflag=nocache, checked with fincore),
# then read back by one run, as exec reads them after the file was evicted.
# Times come from kelvo_interleave, which starts each program once a round
# in rotating order, by vfork and execve and nothing more (timer-check.sh
# checks it against a bare loop); each repeat gives every program's median
# over its rounds as a ratio to the floor's, and the table shows the median
# of the repeats and their spread (max-min). kelvo_probe, in an empty
# environment, counts the instructions by single-stepping a run, exactly,
# and takes the page faults and resident memory at exit from runs it does
# not step (stepping hides the faults of the code), the median of nine.
#
# Prints the table, writes it to build/bench/startup.csv, and ends with the
# verdict on the targets. KELVO_BENCH_ROUNDS (default 2000) and
# KELVO_BENCH_REPEATS (default 3) set the sizes.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${KELVO_BENCH_ROUNDS:-2000}
repeats=${KELVO_BENCH_REPEATS:-3}

cmake --workflow --preset bench >/dev/null
# Each variant is the bench build with one setting changed.
variant() {
  cmake --preset bench -B "build/bench-$1" "${@:2}" >/dev/null
  cmake --build "build/bench-$1" --target kelvo >/dev/null
}
variant pie -DKELVO_STATIC_PIE=ON
variant unordered -DKELVO_LINK_ORDER=OFF
variant unhardened -DKELVO_HARDENING=OFF
variant dynamic -DKELVO_STATIC=OFF

programs=build/bench/programs
rm -rf "$programs"
mkdir -p "$programs"
names=()
declare -A command
add() { # name, source file, then arguments
  cp "$2" "$programs/$1"
  names+=("$1")
  command[$1]=$(printf '%s,' "$programs/$1" "${@:3}")
  command[$1]=${command[$1]%,}
}
add raw build/bench/bench/kelvo_raw
add floor build/bench/bench/kelvo_floor
add kelvo build/bench/kelvo
add kelvo-copy build/bench/kelvo
add kelvo-pie build/bench-pie/kelvo
add kelvo-unordered build/bench-unordered/kelvo
add kelvo-unhardened build/bench-unhardened/kelvo
add kelvo-dynamic build/bench-dynamic/kelvo
if [ -x /bin/busybox ] && [ "$(/bin/busybox echo ok 2>/dev/null)" = ok ]; then
  add busybox /bin/busybox echo 'Kelvo komputerze!'
else
  echo "startup.sh: no /bin/busybox: install Debian's busybox-static for its row" >&2
fi
add true /bin/true
add echo /bin/echo 'Kelvo komputerze!'

# The kernel drops only pages already written back, and cp leaves them
# dirty: unsynced, a copy would keep the large folios cp wrote it in.
sync -- "${names[@]/#/$programs/}"
state="each file written back, its pages dropped (dd iflag=nocache), then read back by one run"
kept=()
for name in "${names[@]}"; do
  dd if="$programs/$name" iflag=nocache count=0 status=none
  if command -v fincore >/dev/null &&
    [ "$(fincore --noheadings --output PAGES "$programs/$name")" -ne 0 ]; then
    kept+=("$name")
  fi
  IFS=, read -r -a words <<<"${command[$name]}"
  "${words[@]}" >/dev/null
done
if ! command -v fincore >/dev/null; then
  state="$state; unchecked: fincore (Debian's util-linux-extra) is missing"
elif ((${#kept[@]})); then
  # tmpfs, for one, cannot drop a file's pages.
  state="$state; NOT for ${kept[*]}, whose pages this file system kept"
else
  state="$state; fincore saw every file's pages gone"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
interleaved=()
for name in "${names[@]}"; do interleaved+=("$name=${command[$name]}"); done
for ((repeat = 0; repeat < repeats; repeat++)); do
  build/bench/bench/kelvo_interleave "$rounds" "${interleaved[@]}" >"$scratch/repeat-$repeat"
done

# A program's ratios to the floor, one a repeat, sorted.
ratios() {
  for file in "$scratch"/repeat-*; do
    awk -v name="$1" '{ ns[$1] = $2 } END { printf "%.4f\n", ns[name] / ns["floor"] }' "$file"
  done | sort -g
}
median_of() { awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
spread_of() { awk 'NR == 1 { low = $1 } { high = $1 } END { printf "%.4f\n", high - low }'; }
probe() { # prints instructions, faults and resident kB
  IFS=, read -r -a words <<<"${command[$1]}"
  env -i build/bench/bench/kelvo_probe "${words[@]}" 2>&1 >/dev/null |
    awk '{ v[$1] = $2 } END { print v["instructions"], v["faults"], v["resident-kB"] }'
}

csv=build/bench/startup.csv
echo "program,time_to_floor,spread,instructions,page_faults,resident_kB_at_exit" >"$csv"
declare -A time faults resident
echo "kelvo_interleave: $repeats repeats of $rounds rounds, $(nproc) cores, $(uname -r);"
echo "page cache: $state"
printf '\n%-16s %9s %8s %13s %7s %12s\n' program "time/floor" spread instructions faults "resident kB"
for name in "${names[@]}"; do
  time[$name]=$(ratios "$name" | median_of)
  spread=$(ratios "$name" | spread_of)
  read -r instructions "faults[$name]" "resident[$name]" < <(probe "$name")
  printf '%-16s %9.3f %8.3f %13s %7s %12s\n' "$name" "${time[$name]}" "$spread" \
    "$instructions" "${faults[$name]}" "${resident[$name]}"
  echo "$name,${time[$name]},$spread,$instructions,${faults[$name]},${resident[$name]}" >>"$csv"
done
echo "(written to $csv)"

noise=$(awk -v a="${time[kelvo-copy]}" -v b="${time[kelvo]}" 'BEGIN { d = a / b - 1; print (d < 0 ? -d : d) }')
verdict() { # what, value, comparison, target
  local met
  met=$(awk -v v="$2" -v t="$4" -v op="$3" 'BEGIN { print (op == "<=" ? v <= t : v >= t) ? "met" : "MISSED" }')
  printf '%-40s %8s  (target %s %s) %s\n' "$1" "$2" "$3" "$4" "$met"
}
echo
printf 'noise (kelvo-copy / kelvo - 1):          %8.4f\n' "$noise"
verdict "kelvo / floor" "${time[kelvo]}" "<=" 1.03
if [ -n "${time[busybox]-}" ]; then
  verdict "busybox echo / kelvo" \
    "$(awk -v a="${time[busybox]}" -v b="${time[kelvo]}" 'BEGIN { printf "%.3f", a / b }')" ">=" 1.10
fi
verdict "page faults of kelvo" "${faults[kelvo]}" "<=" 30
verdict "resident kB of kelvo at exit" "${resident[kelvo]}" "<=" 600
awk -v n="$noise" -v k="${time[kelvo]}" 'BEGIN { d = k - 1; if (d < 0) d = -d
  if (d <= n) print "kelvo and the floor differ by less than the noise: no difference is shown" }'
