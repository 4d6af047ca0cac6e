#!/bin/sh
# The web-ifc check: installs the npm packages into the build folder, splits every fixture
# model with the manifest tool and lets web-ifc read every piece. Exit code 77 = skipped (no
# node or npm); a missing fixture folder fails.
# Usage: run_check.sh MANIFEST_TOOL FIXTURES WORK_DIR NPM_DIR CHECK_SCRIPT
set -u
tool=$1 fixtures=$2 work=$3 npm_dir=$4 check=$5
if [ ! -d "$fixtures" ]; then
  echo "IFC fixture folder $fixtures not found"
  exit 1
fi
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "skipped: node or npm not found"
  exit 77
fi
npm ci --prefix "$npm_dir" --no-audit --no-fund --prefer-offline >"$npm_dir/npm-ci.log" 2>&1 || {
  cat "$npm_dir/npm-ci.log"
  echo "npm ci failed"
  exit 1
}
rm -rf "$work" && mkdir -p "$work" || exit 1
"$tool" "$fixtures" "$work" || exit 1
node "$check" "$npm_dir/node_modules/web-ifc" "$work/manifest.json"
