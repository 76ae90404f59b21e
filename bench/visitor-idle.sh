#!/bin/sh
# CPU and memory of the program's process tree with the visitor window hidden and with two guests.
# Needs a test build (MV_TEST_HOOKS=ON); MV_E2E_BUILD names its folder.
# Usage: bench/visitor-idle.sh [seconds per state, default 60]
set -eu
exec node "$(dirname "$0")/visitor-idle.js" "$@"
