#!/usr/bin/env bash
# Builds the Debian packages brantle, corvagent, libkestrix1 and
# libkestrix-dev into build-deb/packages: a build tree configured for /usr
# (so that the configuration goes to /etc and the libraries to the system's
# folder), then CPack. Install them with
#   sudo apt install ./build-deb/packages/*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-deb -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build-deb -j"$(nproc)"
(cd build-deb && cpack -G DEB)
ls -1 build-deb/packages/*.deb
