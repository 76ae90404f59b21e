#!/usr/bin/env bash
# Where one idle second of the pet goes: CPU of every process and thread of the program's tree
# from schedstat (% of one core), then, where `perf record` works, a sampled profile of the
# same state by process/library and by function. Needs a test build (MV_E2E_BUILD, default
# build-test). Usage: bench/idle-profile.sh [seconds, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
export SECS="${1:-20}"
idle='Math.random = () => 0.9; return true;'
echo "== threads (schedstat), idle pet, ${SECS} s"
node bench/process-threads.js "$idle" | sed -E 's/ before .*//'
if ! perf record -q -o /dev/null -- true >/dev/null 2>&1; then
  echo "perf record does not work here; the thread figures above are the profile"
  exit 0
fi
data="$(mktemp -d)/perf.data"
trap 'rm -rf "$(dirname "$data")"' EXIT
echo "== perf (cpu-clock samples), idle pet, ${SECS} s"
MV_BENCH_PERF="$data" node bench/process-threads.js "$idle" >/dev/null
perf report -i "$data" --stdio --no-children -g none --sort comm,dso --percent-limit 2 2>/dev/null | grep -v '^#' | grep -v '^$'
echo "== perf, functions over 0.7 %"
perf report -i "$data" --stdio --no-children -g none --sort comm,sym --percent-limit 0.7 2>/dev/null | grep -v '^#' | grep -v '^$'
