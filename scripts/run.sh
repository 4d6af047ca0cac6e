#!/usr/bin/env bash
# Installs what is needed, builds the release program and starts it with the given arguments
# (PDF files to open).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target ordra-quarry -j "$(nproc)"
exec build/release/bin/ordra-quarry "$@"
