#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh
ensure_packages
configure_and_build app
if [[ $(id -u) -eq 0 ]]; then
  # The web engine's sandbox cannot run as root.
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
exec ./build/Corvane "$@"
