#!/usr/bin/env bash
# Where one idle (or walking) second of the pet goes: CPU of every process and thread of the
# program's tree from schedstat (% of one core), then, where `perf record` works, a sampled
# profile of the same state by process/library and by function. Needs a test build
# (MV_E2E_BUILD, default build-test). Usage: bench/idle-profile.sh [seconds, default 20] [--walk]
set -euo pipefail
cd "$(dirname "$0")/.."
export SECS="${1:-20}"
state=idle
# A roll of 0.9 never rests, never picks an extra and never walks: a plain idle, over and over.
snippet='Math.random = () => 0.9; return true;'
if [ "${2:-}" = "--walk" ]; then
  # The walk's own length is rolled huge and the idle's end always walks (turning away from the
  # near edge of the start place), so the pet walks all through the measured seconds.
  state=walking
  snippet="Math.random = () => { const s = new Error().stack || '';
    if (s.includes('startWalk')) return 1e6; return s.includes('idleStep') ? 0.01 : 0.9; };
    while (__petDebug().mode !== 'walk') await new Promise((r) => setTimeout(r, 50));
    return true;"
fi
echo "== threads (schedstat), ${state} pet, ${SECS} s"
node bench/process-threads.js "$snippet" | sed -E 's/ before .*//'
if ! perf record -q -o /dev/null -- true >/dev/null 2>&1; then
  echo "perf record does not work here; the thread figures above are the profile"
  exit 0
fi
data="$(mktemp -d)/perf.data"
trap 'rm -rf "$(dirname "$data")"' EXIT
echo "== perf (cpu-clock samples), ${state} pet, ${SECS} s"
MV_BENCH_PERF="$data" node bench/process-threads.js "$snippet" >/dev/null
perf report -i "$data" --stdio --no-children -g none --sort comm,dso --percent-limit 2 2>/dev/null | grep -v '^#' | grep -v '^$'
echo "== perf, functions over 0.7 %"
perf report -i "$data" --stdio --no-children -g none --sort comm,sym --percent-limit 0.7 2>/dev/null | grep -v '^#' | grep -v '^$'
