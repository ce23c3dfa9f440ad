#!/usr/bin/env bash
# Installs what the build needs, then builds and runs the tests:
#   build/          all tests, a normal build;
#   build-windows/  the Windows build (mingw-w64), its unit tests, the
#                   end-to-end tests and its package's test under Wine
#                   (scripts/test-windows.sh, using build/'s test program);
#   build-sanitize/ all tests under AddressSanitizer and UndefinedBehaviorSanitizer;
#   build-release/  all tests, a Release build (the optimizer's warnings differ);
#   build-tsan/     the unit tests and the imports that start the worker threads,
#                   under ThreadSanitizer;
#   build-layers/   no tests: each layer a shared library linked only against
#                   the layers below it, so that a call into a higher layer fails
#                   to link; installed and run from the install folder.
# Last, every fuzz target runs for a short while. Every build here turns
# warnings into errors.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  echo "=== Building ${dir} ($*)"
  cmake -S . -B "${dir}" "$@" >/dev/null
  cmake --build "${dir}" -j"${jobs}"
  echo "=== Testing ${dir}"
  (cd "${dir}" && ctest --output-on-failure -j"${jobs}" --timeout 600)
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQDM_WERROR=ON
./scripts/test-windows.sh
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQDM_SANITIZE=ON -DQDM_WERROR=ON
run_suite build-release -DCMAKE_BUILD_TYPE=Release -DQDM_WERROR=ON

# The imports that run the read-ahead, the second Base64 encoder and the CSV
# conversion in two parts: large files, a redirect that starts the request
# again, inputs that change while read, and interrupts while the copy is
# written or a CSV file converted. Each name must still match a test, or a rename would drop it here.
threaded_e2e_tests=(
  'Import\.ALargeCsvFileArrivesAsTheXmlOfAllItsRows'
  'Import\.ALargeFileIsSentWholeAgainAfterARedirect'
  'Import\.ALargeCsvFileIsSentWholeAgainAfterARedirect'
  'Cases/InterruptedCsvConversion\..*'
  'Cases/ImportInputChange\..*'
  'Cases/InterruptedMove\..*'
)
threaded_e2e="^($(IFS='|'; echo "${threaded_e2e_tests[*]}"))\$"
echo "=== Building build-tsan"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQDM_SANITIZE=thread -DQDM_WERROR=ON \
  >/dev/null
cmake --build build-tsan -j"${jobs}"
for pattern in "${threaded_e2e_tests[@]}"; do
  if ! ctest --test-dir build-tsan -N -R "^${pattern}\$" | grep -q 'Total Tests: [1-9]'; then
    echo "No test matches ${pattern}"
    exit 1
  fi
done
echo "=== Testing build-tsan (unit tests, threaded imports)"
(cd build-tsan &&
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 &&
  ctest --output-on-failure -j"${jobs}" --timeout 600 -L unit &&
  ctest --output-on-failure -j"${jobs}" --timeout 600 -L e2e -R "${threaded_e2e}")

echo "=== Building build-layers (layer libraries that link only downwards)"
cmake -S . -B build-layers -DQDM_LAYER_CHECK=ON -DQDM_BUILD_TESTS=OFF -DQDM_WERROR=ON >/dev/null
cmake --build build-layers -j"${jobs}"
echo "=== Installing build-layers (the programs find their libraries beside them, not in the build)"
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

# A short run of every fuzz target; longer runs: ./scripts/fuzz.sh SECONDS.
./scripts/fuzz.sh "${QDM_FUZZ_SECONDS:-20}" -DQDM_WERROR=ON
