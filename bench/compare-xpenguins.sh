#!/bin/sh
# The pet and xpenguins on one private desktop: CPU per state and memory of both, in one run.
# Needs a test build (MV_TEST_HOOKS=ON); MV_E2E_BUILD names its folder (default build-test).
# Usage: bench/compare-xpenguins.sh [seconds per state, default 60] [--bound]
set -eu
exec node "$(dirname "$0")/compare-xpenguins.js" "$@"
