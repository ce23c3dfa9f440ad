#!/usr/bin/env bash
# Builds the fuzz targets with clang (into build-fuzz/; further arguments go to
# CMake) and runs each for the given number of seconds (default 60), starting
# from its seed inputs in fuzz/corpus/. Fails when any target finds a crash, a
# sanitizer report, a leak or a broken property; the input that found it is kept
# in build-fuzz/findings/. Being a clang build, it also checks the lock rules
# (-Wthread-safety) and narrowing conversions (-Wshorten-64-to-32), as errors
# with -DQDM_WERROR=ON. QDM_JOBS sets the parallel build jobs (default: one per
# processor).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
build=build-fuzz
. scripts/lib/jobs.sh

echo "=== Building ${build} (fuzz targets)"
cmake -S . -B "${build}" -DQDM_FUZZ=ON -DQDM_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 "$@" >/dev/null
cmake --build "${build}" -j"${jobs}"

# The runs write new inputs into a scratch copy, never into the repository.
scratch=$(mktemp -d)
trap 'rm -rf "${scratch}"' EXIT
mkdir -p "${build}/findings"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# As root, the targets run as an unprivileged user where it can reach them, so
# that a transformation that writes files cannot overwrite anything that matters.
runner=()
if [[ $(id -u) == 0 ]] && command -v setpriv >/dev/null; then
  unprivileged=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  if "${unprivileged[@]}" test -x "${build}/fuzz/fuzz_parser"; then
    runner=("${unprivileged[@]}")
    chmod 755 "${scratch}"
    chown 65534:65534 "${build}/findings"
  fi
fi

# Temporary files of the targets go into the scratch directory too.
mkdir "${scratch}/tmp"
((${#runner[@]} == 0)) || chown 65534:65534 "${scratch}/tmp"
export TMPDIR="${scratch}/tmp"

failed=()
for seeds in fuzz/corpus/*/; do
  name=$(basename "${seeds}")
  corpus="${scratch}/${name}"
  cp -r "${seeds}" "${corpus}"
  ((${#runner[@]} == 0)) || chown -R 65534:65534 "${corpus}"
  echo "=== Fuzzing ${name} for ${seconds} s"
  if ! "${runner[@]}" "${build}/fuzz/fuzz_${name}" -max_total_time="${seconds}" -timeout=30 \
      -artifact_prefix="${PWD}/${build}/findings/${name}-" -print_final_stats=1 "${corpus}" \
      </dev/null >"${scratch}/${name}.log" 2>&1; then
    tail -n 60 "${scratch}/${name}.log"
    failed+=("${name}")
  else
    grep -E '^(stat::number_of_executed_units|#[0-9]+ +DONE)' "${scratch}/${name}.log" || true
  fi
done

if ((${#failed[@]} > 0)); then
  echo "=== Findings in: ${failed[*]} (inputs in ${build}/findings/)"
  exit 1
fi
echo "=== No findings"
