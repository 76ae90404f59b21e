#!/usr/bin/env bash
# Installs everything, builds the test build and runs every test: native unit tests (CTest),
# front-end unit tests (node) and end-to-end tests of the real program under a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests

build=build-test
bash tests/e2e/make-test-ca.sh "$PWD/$build/test-ca" >/dev/null
# The site origin differs from the default in the source, so the tests see the setting reach the pages.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMV_TEST_HOOKS=ON \
  -DMV_APP_IDENTIFIER=com.mivora.desktoppet.e2e -DMV_SERVICE_ORIGIN=https://localhost:47443 \
  -DMV_SITE_ORIGIN=https://www.mivora.test \
  -DMV_EXTRA_CA_FILE="$PWD/$build/test-ca/ca.pem" \
  -DMV_IMAGE_HOST_SOURCES="https://*.mivora.example https://*.storage.example https://localhost:47443" >/dev/null
cmake --build "$build" -j"$(nproc)"

status=0
echo "== native unit tests"
(cd "$build" && ctest --output-on-failure -j"$(nproc)") || status=1
echo "== front-end unit tests"
node --test --test-timeout=120000 tests/js/ || status=1
echo "== end-to-end tests"
# Each file gets a time limit: a stuck test fails the run instead of holding it up, and the
# harness stops everything the file started when the runner ends it.
MV_E2E_BUILD="$PWD/$build" node --test --test-concurrency=1 --test-timeout=300000 tests/e2e/ || status=1
exit $status
