#!/usr/bin/env bash
# CPU of the cursor-polling thread, cursor far from and near the pet (test build needed:
# MV_E2E_BUILD, default build-test). MV_BENCH_SAMPLE_MS sets each sample's length.
set -euo pipefail
cd "$(dirname "$0")/.."
exec node bench/poll-cpu.mjs
