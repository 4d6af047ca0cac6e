#!/usr/bin/env bash
# Static analysis build: every translation unit of src/ is compiled by clang with its lock
# analysis (-Wthread-safety) and unused-field checks as errors. It only compiles: nothing is
# generated, linked or run.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build/analysis
CXX=${ORDRA_ANALYSIS_CXX:-clang++} CC=${ORDRA_ANALYSIS_CC:-clang} \
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORDRA_BUILD_TESTS=OFF -DCMAKE_UNITY_BUILD=OFF \
  -DCMAKE_CXX_COMPILER_LAUNCHER= -DCMAKE_C_COMPILER_LAUNCHER= >/dev/null

python3 - "$dir/compile_commands.json" "$(nproc)" <<'PY'
import json, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

entries = [e for e in json.load(open(sys.argv[1])) if "/src/" in e["file"]]
extra = ["-fsyntax-only", "-Wthread-safety", "-Wthread-safety-beta", "-Wunused-private-field",
         "-Wno-unknown-warning-option", "-Werror"]

def check(e):
    args = shlex.split(e["command"])
    # Drop the output and the object-file options; keep defines, includes and warnings.
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD"):
            continue
        out.append(a)
    r = subprocess.run(out + extra, cwd=e["directory"], capture_output=True, text=True)
    return e["file"], r.returncode, r.stderr

failed = 0
with ThreadPoolExecutor(int(sys.argv[2])) as pool:
    for name, code, err in pool.map(check, entries):
        if code != 0:
            failed += 1
            sys.stderr.write(err)
print(f"analysis: {len(entries)} files, {failed} with findings")
sys.exit(1 if failed else 0)
PY
