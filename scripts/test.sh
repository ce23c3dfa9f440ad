#!/usr/bin/env bash
# Installs what the build needs, then builds and runs all tests twice: a normal
# build, and one under AddressSanitizer and UndefinedBehaviorSanitizer. A third
# build (no tests) links each layer as a shared library against the layers
# below it only, so that a call into a higher layer fails to link. Last, every
# fuzz target runs for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

# The Windows branches of the sources, compiled for Windows (no link, no run).
./scripts/check-windows.sh

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  echo "=== Building ${dir} ($*)"
  cmake -S . -B "${dir}" "$@" >/dev/null
  cmake --build "${dir}" -j"${jobs}"
  echo "=== Testing ${dir}"
  (cd "${dir}" && ctest --output-on-failure -j"${jobs}" --timeout 600)
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQDM_SANITIZE=ON

echo "=== Building build-layers (layer libraries that link only downwards)"
cmake -S . -B build-layers -DQDM_LAYER_CHECK=ON -DQDM_BUILD_TESTS=OFF >/dev/null
cmake --build build-layers -j"${jobs}"

# A short run of every fuzz target; longer runs: ./scripts/fuzz.sh SECONDS.
./scripts/fuzz.sh "${QDM_FUZZ_SECONDS:-20}"
