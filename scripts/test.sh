#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# KX_SANITIZE=1 builds into build-asan with AddressSanitizer and
# UndefinedBehaviorSanitizer instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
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
