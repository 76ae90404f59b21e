#!/bin/sh
# CPU and memory of the program's process tree with the pet idle, walking and asleep.
# Needs a test build (MV_TEST_HOOKS=ON); MV_E2E_BUILD names its folder (default build-test).
# Usage: bench/pet-idle.sh [seconds per state, default 60] [--bound]
# --bound: bound to the fake service, syncing every 10 s (service origin: MV_E2E_SERVICE_ORIGIN).
set -eu
exec node "$(dirname "$0")/pet-idle.js" "$@"
