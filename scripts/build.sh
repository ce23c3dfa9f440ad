#!/usr/bin/env bash
# Installs what the build needs, configures and builds into build/
# (QDM_JOBS jobs at once; default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
. scripts/lib/jobs.sh
cmake --build build -j"${jobs}"
