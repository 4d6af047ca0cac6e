#!/usr/bin/env bash
# ordra_read in the real window beside reading the same file into new memory, in one run:
# ms per 1, 8 and 32 MiB read (median), dd and readinto() of 32 MiB into a new buffer, and a
# new 32 MiB Uint8Array filled in the page.
#
#   bench/window/run.sh [PROGRAM]     (root; default: build/release-e2e/bin/ordra-quarry)
#
# Drives the program through the end-to-end harness (tests/e2e), so it needs what those need
# and takes the same machine lock. ORDRA_BENCH_ROUNDS sets the rounds per size (default 12).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
program=${1:-$root/build/release-e2e/bin/ordra-quarry}
if [ ! -x "$program" ]; then
  echo "no program at $program: build it with ctest --preset release -R e2e.build" >&2
  exit 1
fi
exec "$root/tests/e2e/run-e2e.sh" "$program" read-speed
