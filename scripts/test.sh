#!/usr/bin/env bash
# Installs what is needed, then builds and tests the program in both builds, release and
# sanitizers (AddressSanitizer + UndefinedBehaviorSanitizer), and runs the concurrency tests
# under ThreadSanitizer; then clang's lock analysis over every source (compile only).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
# Paths relative to the checkout in ccache's keys: the end-to-end program, built in a sibling of
# the release tree, then takes every object the release build made but those of its settings.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
for preset in release sanitize; do
  echo "== $preset build"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs"
done

echo "== tsan build (concurrency tests only)"
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
echo "== tsan tests"
ctest --preset tsan -j "$jobs"

echo "== analysis (clang -Wthread-safety, compile only)"
bash scripts/analyze.sh
