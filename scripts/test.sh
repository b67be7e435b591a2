#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then
# builds the libFuzzer targets with clang into build-fuzz and runs each over
# its seeds and a bounded number of further inputs (the ctests labelled
# "fuzz"; about two minutes of CPU in all).
# KX_SANITIZE=1 builds into build-asan with AddressSanitizer and
# UndefinedBehaviorSanitizer instead of build.
# KX_FUZZ=0 leaves the fuzz targets out; KX_FUZZ=1 runs only them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
fuzz=${KX_FUZZ:-}
if [ "$fuzz" != "1" ]; then
  builddir=build
  extra=()
  if [ "${KX_SANITIZE:-0}" = "1" ]; then
    builddir=build-asan
    extra=(-DKX_SANITIZE=ON)
  fi
  cmake -S . -B "$builddir" "${extra[@]}" >/dev/null
  cmake --build "$builddir" -j"$(nproc)"
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$builddir" --output-on-failure -j"$(nproc)"
fi
if [ "$fuzz" != "0" ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKX_FUZZ=ON -DKX_BUILD_GUI=OFF >/dev/null
  cmake --build build-fuzz -j"$(nproc)" --target fuzz
  ctest --test-dir build-fuzz -L fuzz --output-on-failure -j"$(nproc)"
fi
