#!/usr/bin/env bash
# Installs everything the build, the programs and the tests need from Debian's
# packages. Safe to run again: it only installs what is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git ccache
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-charts-dev libqt6opengl6-dev
  libsnmp-dev snmp snmpd snmptrapd libssl-dev
  prometheus-snmp-exporter
  libgtest-dev libgmock-dev
  clang libclang-rt-dev
  xvfb xauth x11-utils
  iproute2 libcap2-bin procps psmisc
  python3 python3-yaml
  fonts-dejavu-core
  dpkg-dev fakeroot file lintian
  man-db desktop-file-utils appstream librsvg2-bin
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The Debian snmpd package starts a system agent on port 161; our tests and the
# bundled agent do not need it, and it would hold the port. Only an agent that
# this run has just installed is stopped: an administrator's own agent stays.
for p in "${missing[@]}"; do
  if [ "$p" = snmpd ]; then
    if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet snmpd 2>/dev/null; then
      $SUDO systemctl stop snmpd || true
    fi
    if [ -x /etc/init.d/snmpd ] && pgrep -x snmpd >/dev/null 2>&1; then
      $SUDO /etc/init.d/snmpd stop >/dev/null 2>&1 || true
    fi
  fi
done
