#!/usr/bin/env bash
# Builds the benchmark (preset "bench": Release, -O2) and runs it. Arguments go to tonalith_bench:
#   scripts/bench.sh                  # full run: 1080p and 2160p, four contents, ~3-5 min
#   scripts/bench.sh --quick          # 1080p only, fewer rounds, ~1 min
#   scripts/bench.sh --filter HSV     # only the cases whose name contains HSV
#   scripts/bench.sh --wall           # wall-clock instead of thread CPU time
#   BASE=f5f4aa7 scripts/bench.sh --filter HSV
#                                     # also that commit's plug-in, built into build/base, timed
#                                     # in the same rounds ("base: " cases) with the ratios
# BUILD_DIR (default build/bench) picks the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build/bench}
cmake --preset bench -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target tonalith_bench >/dev/null
base=()
if [[ -n "${BASE:-}" ]]; then
    # The commit's own sources, configured and built with its own presets.
    commit=$(git rev-parse --verify "$BASE^{commit}")
    if [[ "$(cat build/base/commit 2>/dev/null)" != "$commit" ]]; then
        rm -rf build/base
        mkdir -p build/base/src
        git archive "$commit" | tar -x -C build/base/src
        echo "$commit" >build/base/commit
    fi
    cmake -S build/base/src --preset bench -B build/base/build >/dev/null
    cmake --build build/base/build -j "$(nproc)" --target tonalith_plugin >/dev/null
    base=(--base build/base/build/tonalith.so)
fi
exec "$BUILD_DIR/bench/tonalith_bench" "${base[@]}" "$@"
