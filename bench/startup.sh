#!/usr/bin/env bash
# Start-up of the default kelvo (static, hardened) against the same source
# built without the hardening options, as a static PIE, and linked
# dynamically; /bin/true; and the floor, a program that only write(2)s the
# line. Times come from hyperfine; peak memory from GNU time; instruction
# counts from callgrind, which unlike a time repeat exactly.
set -euo pipefail
cd "$(dirname "$0")/.."

# Several short rounds, each in a new order, and the median of each round's
# medians: drift in the machine's speed then falls on every program alike.
rounds=${KELVO_BENCH_ROUNDS:-7}
runs=${KELVO_BENCH_RUNS:-1000}

need() {
  if ! command -v "$1" >/dev/null; then
    echo "startup.sh: $1 is missing; install Debian's $2: apt-get install $2" >&2
    exit 1
  fi
}
need hyperfine hyperfine
need valgrind valgrind
[ -x /usr/bin/time ] || need /usr/bin/time time

cmake --workflow --preset bench >/dev/null
# Each variant is the bench build with one setting changed.
variant() {
  cmake --preset bench -B "build/bench-$1" "${@:2}" >/dev/null
  cmake --build "build/bench-$1" --target kelvo >/dev/null
}
variant unhardened -DKELVO_HARDENING=OFF
variant static-pie -DKELVO_STATIC_PIE=ON
variant dynamic -DKELVO_STATIC=OFF

names=(kelvo kelvo-unhardened kelvo-static-pie kelvo-dynamic true floor)
paths=(build/bench/kelvo build/bench-unhardened/kelvo build/bench-static-pie/kelvo
  build/bench-dynamic/kelvo /bin/true build/bench/bench/kelvo_floor)

csv=$(mktemp)
round_csv=$(mktemp)
trap 'rm -f "$csv" "$round_csv"' EXIT
echo "hyperfine -N --warmup 200 --runs $runs, $rounds rounds, standard output on /dev/null," \
  "$(nproc) cores"
for ((round = 0; round < rounds; round++)); do
  commands=()
  for ((k = 0; k < ${#names[@]}; k++)); do
    i=$(((k + round) % ${#names[@]}))
    commands+=(--command-name "${names[$i]}" "${paths[$i]}")
  done
  # Its warnings about outliers are expected on a shared machine: the
  # rounds absorb them. Anything else it says is shown.
  hyperfine -N --warmup 200 --runs "$runs" --style none --export-csv "$round_csv" \
    "${commands[@]}" 2>&1 >/dev/null | { grep -v -e 'outliers were detected' -e 'first benchmarking run' -e '^ *$' || true; } >&2
  tail -n +2 "$round_csv" >>"$csv"
done

# Columns: command,mean,stddev,median,user,system,min,max (seconds).
median() {
  awk -F, -v name="$1" '$1 == name { print $4 }' "$csv" | sort -g |
    awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
# The highest of a few runs: one run's figure varies with where pages land.
peak_rss_kb() {
  for _ in 1 2 3 4 5; do /usr/bin/time -f %M "$1" 2>&1 >/dev/null; done | sort -n | tail -n 1
}
# With an empty environment, so the count is the same from any shell.
instructions() {
  env -i "$(command -v valgrind)" --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
    awk '/Collected :/ { print $NF }'
}

declare -A rss instr
printf '\n%-17s %12s %14s %14s\n' program "median (ms)" "peak RSS (kB)" instructions
for i in "${!names[@]}"; do
  rss[${names[$i]}]=$(peak_rss_kb "${paths[$i]}")
  instr[${names[$i]}]=$(instructions "${paths[$i]}")
  printf '%-17s %12.3f %14s %14s\n' "${names[$i]}" \
    "$(awk -v s="$(median "${names[$i]}")" 'BEGIN { print s * 1000 }')" \
    "${rss[${names[$i]}]}" "${instr[${names[$i]}]}"
done

ratio() { awk -v a="$(median "$1")" -v b="$(median "$2")" 'BEGIN { printf "%.3f", a / b }'; }
echo
echo "kelvo / floor:            $(ratio kelvo floor)  (target: at most 1.10)"
echo "kelvo / unhardened:       $(ratio kelvo kelvo-unhardened)  (the hardening's cost)"
echo "static-pie / kelvo:       $(ratio kelvo-static-pie kelvo)  (ASLR's cost)"
echo "kelvo-dynamic / kelvo:    $(ratio kelvo-dynamic kelvo)  (target: at least 2.5)"
echo "kelvo / true:             $(ratio kelvo true)"
echo "peak RSS of kelvo:        ${rss[kelvo]} kB  (target: at most 1536)"
echo "instructions of kelvo:    ${instr[kelvo]}  (target: at most 100000)"
