#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running Pelagor need.
# Only missing packages are installed; nothing is downloaded outside apt.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev qt6-translations-l10n
  qt6-webengine-dev libqt6webenginecore6-bin
  libsqlite3-dev libzip-dev libarchive-dev zlib1g-dev libdeflate-dev liblzma-dev
  libssl-dev libcurl4-openssl-dev qtkeychain-qt6-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  7zip zip python3
  exfat-fuse exfatprogs
  fonts-dejavu-core fonts-wqy-microhei adwaita-icon-theme
  xvfb xauth
  openbox trayer xdotool imagemagick x11-utils
  dbus-daemon
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
