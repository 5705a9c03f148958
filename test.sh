#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh
ensure_packages "${CORVANE_PACKAGES[@]}" "${CORVANE_TEST_PACKAGES[@]}"
configure_and_build tests
ctest --test-dir build --output-on-failure -j"$(nproc)"
