#!/bin/sh
# The splitter benchmark. Builds models from a fixture with ifc-grow (40 storeys at 512 MiB and
# 1 GiB, 96 storeys at 1 GiB), then for each reports beside `cat INPUT > /dev/null`: index
# throughput, whole-split throughput, input passes, peak memory against its aim, and the
# time per pass. The input is read once before timing so that it sits in the page cache.
#
# Usage: bench/ifc/run.sh [BUILD_DIR] [WORK_DIR] [FIXTURE]
# Without FIXTURE the model is fzk_haus.ifc in $ORDRA_IFC_FIXTURES, else in the first
# shared/fixtures/ifc found above this checkout, above the repository it is a worktree of, or
# above the local repository it was cloned from.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/release}
work=${2:-${TMPDIR:-/tmp}/ordra-ifc-bench}

find_fixture() {
  if [ -n "${ORDRA_IFC_FIXTURES:-}" ]; then
    echo "$ORDRA_IFC_FIXTURES/fzk_haus.ifc"
    return
  fi
  starts=$root
  common=$(git -C "$root" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
  [ -n "$common" ] && starts="$starts $(dirname "$common")"
  # A clone of a local repository: above the repository it was cloned from.
  origin=$(git -C "$root" remote get-url origin 2>/dev/null || true)
  case $origin in /*) [ -d "$origin" ] && starts="$starts $origin" ;; esac
  for dir in $starts; do
    while :; do
      if [ -f "$dir/shared/fixtures/ifc/fzk_haus.ifc" ]; then
        echo "$dir/shared/fixtures/ifc/fzk_haus.ifc"
        return
      fi
      [ "$dir" = / ] && break
      dir=$(dirname "$dir")
    done
  done
  echo "shared/fixtures/ifc/fzk_haus.ifc"  # not found: reported below
}
fixture=${3:-$(find_fixture)}
grow=$build/bench/ifc/ifc-grow
split=$build/bench/ifc/ifc-split
for tool in "$grow" "$split"; do
  [ -x "$tool" ] || { echo "missing $tool: build the release preset first" >&2; exit 1; }
done
[ -f "$fixture" ] || {
  echo "fixture $fixture not found: pass it as the third argument or set ORDRA_IFC_FIXTURES" >&2
  exit 1
}
[ -x /usr/bin/time ] || { echo "/usr/bin/time (GNU time) is needed for peak memory" >&2; exit 1; }
mkdir -p "$work"

echo "machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "fixture: $fixture"
printf '%-14s %8s %9s %8s %9s %9s %6s %9s %9s %8s\n' model "MB" "cat s" "index s" "index MB/s" \
  "split s" passes "split MB/s" "peak MiB" "aim MiB"

run() {  # name storeys bytes
  name=$1
  input=$work/$name.ifc
  [ -f "$input" ] || "$grow" "$fixture" "$input" "$2" "$3" 2>/dev/null
  cat "$input" >/dev/null
  cat_s=$( { /usr/bin/time -f %e cat "$input" >/dev/null; } 2>&1 )
  rm -rf "$work/$name.out"
  /usr/bin/time -v "$split" "$input" "$work/$name.out" >"$work/$name.json" 2>"$work/$name.log"
  size=$(stat -c %s "$input")
  awk -v name="$name" -v size="$size" -v cat_s="$cat_s" '
    /^index:/ { index_s = $2; instances = $4 }
    /^batch / { batches++; batch_s = batch_s " " $3 }
    /Elapsed \(wall clock\)/ { n = split($NF, t, ":"); wall = 0; for (i = 1; i <= n; i++) wall = wall * 60 + t[i] }
    /Maximum resident set size/ { rss_kb = $NF }
    END {
      mb = size / 1e6
      aim = 160 + 40 * instances / 1048576
      printf "%-14s %8.0f %9.3f %8.3f %9.0f %9.3f %6d %9.0f %9.0f %8.0f\n",
        name, mb, cat_s, index_s, mb / index_s, wall, 1 + batches, mb / wall, rss_kb / 1024, aim
      printf "  %d instances; batch passes (s):%s\n", instances, batch_s
    }' "$work/$name.log"
}

run s40-512M 40 536870912
run s40-1G 40 1073741824
run s96-1G 96 1073741824
