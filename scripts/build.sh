#!/usr/bin/env bash
# Configures and builds one build folder. Usage: build.sh [build-dir] [extra cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
fi
# Beast translation units take ~1 GB each; keep parallel jobs within memory
# (TWK_BUILD_JOBS lowers them where other work shares the machine).
jobs=${TWK_BUILD_JOBS:-$(nproc)}
cmake --build "$dir" -j "$jobs"
