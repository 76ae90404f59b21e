#!/usr/bin/env bash
# Installs everything, builds the test build and runs every test: native unit tests (CTest),
# front-end unit tests (node) and end-to-end tests of the real program under a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests

build=build-test
bash tests/e2e/make-test-ca.sh "$PWD/$build/test-ca" >/dev/null
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMV_TEST_HOOKS=ON \
  -DMV_APP_IDENTIFIER=com.mivora.desktoppet.e2e -DMV_SERVICE_ORIGIN=https://localhost:47443 \
  -DMV_EXTRA_CA_FILE="$PWD/$build/test-ca/ca.pem" \
  -DMV_IMAGE_HOST_SOURCES="https://*.mivora.example https://*.storage.example https://localhost:47443" >/dev/null
cmake --build "$build" -j"$(nproc)"

status=0
echo "== native unit tests"
(cd "$build" && ctest --output-on-failure -j"$(nproc)") || status=1
echo "== front-end unit tests"
node --test tests/js/ || status=1
echo "== end-to-end tests"
MV_E2E_BUILD="$PWD/$build" node --test --test-concurrency=1 tests/e2e/ || status=1
exit $status
