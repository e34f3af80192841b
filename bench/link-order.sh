#!/usr/bin/env bash
# Writes src/link-order.txt, the order lld links a static kelvo in: the
# functions a run executes, in the order they first run, traced natively by
# kelvo_probe (with this shell's environment and with none, as glibc's
# start-up reads it), then every ifunc, whose resolvers run at start-up too.
# Run it after a change of compiler, C library or CPU makes the link-order
# test name functions missing from the list; to start the list afresh,
# empty it first.
set -euo pipefail
cd "$(dirname "$0")/.."

tree=build/link-order
cmake --preset bench -B "$tree" -DKELVO_LINK_ORDER=OFF >/dev/null
cmake --build "$tree" --target kelvo kelvo_probe >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$tree/bench/kelvo_probe" --functions "$scratch/environment" "$tree/kelvo" >/dev/null 2>&1
env -i "$tree/bench/kelvo_probe" --functions "$scratch/none" "$tree/kelvo" >/dev/null 2>&1
nm --defined-only "$tree/kelvo" | awk '$2 == "i" { print $3 }' >"$scratch/ifuncs"
# What the list has stays, in its order, and this toolchain's run adds what
# it lacks: made on Debian 12 and 13 in turn, the list serves both.
grep -v '^#' src/link-order.txt >"$scratch/kept" || true
{
  echo "# The functions a run of kelvo executes, in the order they first run, then"
  echo "# every ifunc: lld's --symbol-ordering-file. Made by bench/link-order.sh,"
  echo "# which adds what it lacks, on each toolchain it serves; last run with"
  echo "# $(g++ --version | head -n 1), glibc $(ldd --version | head -n 1 | awk '{ print $NF }'), $(uname -m)."
  # A function's aliases, one a line: lld takes whichever the archive defines.
  cat "$scratch/kept" "$scratch/environment" "$scratch/none" "$scratch/ifuncs" | tr ' ' '\n' |
    awk '!seen[$0]++'
} >"$scratch/list"
mv "$scratch/list" src/link-order.txt
echo "link-order.sh: $(grep -vc '^#' src/link-order.txt) functions in src/link-order.txt"
