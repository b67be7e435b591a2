#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# KX_SANITIZE=1 builds into build-asan with AddressSanitizer and
# UndefinedBehaviorSanitizer instead.
# KX_FUZZ=1 builds the libFuzzer targets with clang into build-fuzz instead
# and runs each over its seeds and a bounded number of further inputs (the
# ctests labelled "fuzz").
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [ "${KX_FUZZ:-0}" = "1" ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKX_FUZZ=ON -DKX_BUILD_GUI=OFF >/dev/null
  cmake --build build-fuzz -j"$(nproc)" --target fuzz
  ctest --test-dir build-fuzz -L fuzz --output-on-failure -j"$(nproc)"
  exit 0
fi
builddir=build
extra=()
if [ "${KX_SANITIZE:-0}" = "1" ]; then
  builddir=build-asan
  extra=(-DKX_SANITIZE=ON)
fi
cmake -S . -B "$builddir" "${extra[@]}" >/dev/null
cmake --build "$builddir" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$builddir" --output-on-failure -j"$(nproc)"
