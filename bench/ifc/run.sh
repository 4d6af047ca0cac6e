#!/bin/sh
# The splitter benchmark. Builds models from a fixture with ifc-grow (40 storeys at 256 MiB,
# 1 GiB and 2 GiB, 96 storeys at 1 GiB; MODELS picks some), then for each reports the whole
# split beside its floor (one `cat INPUT` for the index and one per 32 pieces, plus `dd`
# writing as many bytes as the pieces hold), the index pass alone on 1 and 4 threads, and peak memory against its aim
# (160 MiB + 40 B per instance). Times are the best of RUNS runs (default 3); the input is
# read once before timing so that it sits in the page cache.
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

runs=${RUNS:-3}
echo "machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg); best of $runs runs"
echo "fixture: $fixture"
echo "floor: (1 + pieces/32 rounded up) cat reads of the input plus dd writing the output's bytes"
printf '%-9s %6s %6s %6s %7s %7s %6s %6s %8s %8s %8s %8s\n' model MB "cat s" "dd s" "floor s" \
  "split s" /floor passes "index 1t" "4t GB/s" "peak MiB" "aim MiB"

seconds() {  # command...: wall seconds of the command
  s0=$(date +%s.%N)
  "$@"
  s1=$(date +%s.%N)
  awk -v a="$s0" -v b="$s1" 'BEGIN { printf "%.3f\n", b - a }'
}
min() { [ -z "$1" ] && echo "$2" || echo "$1 $2" | awk '{ print ($1 < $2) ? $1 : $2 }'; }

run() {  # name storeys bytes
  name=$1
  input=$work/$name.ifc
  [ -f "$input" ] || "$grow" "$fixture" "$input" "$2" "$3" 2>/dev/null
  cat "$input" >/dev/null
  cat_s= dd_s= split_s= rss_kb=0
  for _ in $(seq "$runs"); do
    cat_s=$(min "$cat_s" "$(seconds sh -c "cat '$input' >/dev/null")")
    rm -rf "$work/$name.out"
    t=$(seconds sh -c "/usr/bin/time -o '$work/$name.time' -f %M '$split' '$input' \
      '$work/$name.out' >'$work/$name.json' 2>'$work/$name.log'")
    split_s=$(min "$split_s" "$t")
    rss_kb=$(cat "$work/$name.time")
    out_mib=$(( $(cat "$work/$name.out"/*.ifc | wc -c) / 1048576 ))
    t=$(seconds dd if=/dev/zero of="$work/floor.bin" bs=1M count="$out_mib" status=none)
    dd_s=$(min "$dd_s" "$t")
    rm -f "$work/floor.bin"
  done
  index1=$("$split" --index 1 "$input")
  index4=$("$split" --index 4 "$input")
  size=$(stat -L -c %s "$input")  # the model may be a link to a shared copy
  awk -v name="$name" -v size="$size" -v cat_s="$cat_s" -v dd_s="$dd_s" -v split_s="$split_s" \
    -v rss_kb="$rss_kb" -v index1="$index1" -v index4="$index4" '
    /^index:/ { instances = $4 }
    /^batch / { batches++; pieces += $5 }
    END {
      split(index1, a, " "); split(index4, b, " ")
      passes = 1 + batches
      # The floor of a split that reads the input once per 32 pieces, as measured before
      # the copy pass took 64.
      floor = (1 + int((pieces + 31) / 32)) * cat_s + dd_s
      aim = 160 + 40 * instances / 1048576
      printf "%-9s %6.0f %6.3f %6.3f %7.3f %7.3f %6.2f %6d %8.2f %8.2f %8.0f %8.0f\n",
        name, size / 1e6, cat_s, dd_s, floor, split_s, split_s / floor, passes,
        a[9] / 1000, b[9] / 1000, rss_kb / 1024, aim
    }' "$work/$name.log"
}

for model in ${MODELS:-s40-256M s40-1G s40-2G s96-1G}; do
  case $model in
    s40-256M) run "$model" 40 268435456 ;;
    s40-1G) run "$model" 40 1073741824 ;;
    s40-2G) run "$model" 40 2147483648 ;;
    s96-1G) run "$model" 96 1073741824 ;;
    *) echo "unknown model $model" >&2; exit 1 ;;
  esac
done
