#!/usr/bin/env bash
# Installs what is missing, builds Pelagor and starts it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh"
exec "${PELAGOR_BUILD_DIR:-$here/build}/pelagor" "$@"
