#!/usr/bin/env bash
# Installs what the build needs, then builds and runs the test suites named,
# in this order, or all of them:
#   linux     build/: all tests, a normal build;
#   windows   build-windows/: the Windows build (mingw-w64), its unit tests,
#             the end-to-end tests and its package's test under Wine
#             (scripts/test-windows.sh, using build/'s test program);
#   asan      build-sanitize/: all tests under AddressSanitizer and
#             UndefinedBehaviorSanitizer;
#   release   build-release/: all tests, a Release build (the optimizer's
#             warnings differ);
#   tsan      build-tsan/: the unit tests and the end-to-end tests labelled
#             "threaded" (the imports that start the worker threads), under
#             ThreadSanitizer, as the tsan preset runs them;
#   layers    build-layers/: no tests: each layer a shared library linked only
#             against the layers below it, so that a call into a higher layer
#             fails to link; installed and run from the install folder;
#   fuzz      build-fuzz/: the clang build, which also checks the lock rules
#             (-Wthread-safety) and narrowing conversions (-Wshorten-64-to-32),
#             and every fuzz target for a short while (QDM_FUZZ_SECONDS, 20).
# Every build here turns warnings into errors. QDM_JOBS sets how many build and
# test jobs run at once (default: one per processor).
#
#   scripts/test.sh [SUITE...]      e.g. scripts/test.sh linux tsan
set -euo pipefail
cd "$(dirname "$0")/.."

all_suites=(linux windows asan release tsan layers fuzz)
usage() {
  echo "Usage: scripts/test.sh [SUITE...]; suites: ${all_suites[*]} (all when none is named)" >&2
  exit 1
}
suites=("$@")
((${#suites[@]} > 0)) || suites=("${all_suites[@]}")
for suite in "${suites[@]}"; do
  [[ " ${all_suites[*]} " == *" ${suite} "* ]] || usage
done
. scripts/lib/jobs.sh
./scripts/install-deps.sh

run_suite() {
  local dir=$1; shift
  echo "=== Building ${dir} ($*)"
  cmake -S . -B "${dir}" "$@" >/dev/null
  cmake --build "${dir}" -j"${jobs}"
  echo "=== Testing ${dir}"
  (cd "${dir}" && ctest --output-on-failure -j"${jobs}" --timeout 600)
}

suite_linux() {
  run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQDM_WERROR=ON
}

suite_windows() {
  ./scripts/test-windows.sh
}

suite_asan() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQDM_SANITIZE=ON -DQDM_WERROR=ON
}

suite_release() {
  run_suite build-release -DCMAKE_BUILD_TYPE=Release -DQDM_WERROR=ON
}

# The preset holds the test list (labels unit and threaded) and the options.
suite_tsan() {
  echo "=== Building build-tsan"
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j"${jobs}"
  echo "=== Testing build-tsan (unit tests, threaded end-to-end tests)"
  ctest --preset tsan -j"${jobs}"
}

suite_layers() {
  echo "=== Building build-layers (layer libraries that link only downwards)"
  cmake -S . -B build-layers -DQDM_LAYER_CHECK=ON -DQDM_BUILD_TESTS=OFF -DQDM_WERROR=ON >/dev/null
  cmake --build build-layers -j"${jobs}"
  echo "=== Installing build-layers (the programs find their libraries beside them, not in the build)"
  local prefix
  prefix=$(mktemp -d)
  cmake --install build-layers --prefix "${prefix}" >/dev/null
  "${prefix}/bin/quorvia-data-manager" version >/dev/null
  "${prefix}/bin/quorvia-payload" help >/dev/null
  while IFS= read -r -d '' file; do
    if readelf -d "${file}" | grep -F "${PWD}/build-layers"; then
      echo "${file} looks for libraries in the build tree"
      exit 1
    fi
  done < <(find "${prefix}" -type f \( -name '*.so' -o -path "${prefix}/bin/*" \) -print0)
  rm -rf "${prefix}"
}

# Longer runs: ./scripts/fuzz.sh SECONDS.
suite_fuzz() {
  ./scripts/fuzz.sh "${QDM_FUZZ_SECONDS:-20}" -DQDM_WERROR=ON
}

for suite in "${all_suites[@]}"; do
  if [[ " ${suites[*]} " == *" ${suite} "* ]]; then
    "suite_${suite}"
  fi
done
