#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Regenerates the table "Cost of a simulated transfer" of
# docs/performance.md (markdown on stdout): bench/transfer.sh [BEFORE]
# BEFORE is the commit whose simulator library the table compares with
# (default de4d90f: copies through process_vm_readv/writev, a record lock
# per request); it is checked out in build/before-src (a scratch worktree,
# never committed) and built in build/before. Needs hyperfine and strace.
set -euo pipefail
cd "$(dirname "$0")/.."
before=${1:-de4d90f}
cmake --preset bench >/dev/null
cmake --build --preset bench -j2 >/dev/null
if [[ ! -e build/before-src/.git ]]; then
    git worktree add --detach build/before-src "$before" >/dev/null 2>&1
fi
git -C build/before-src checkout -q --detach "$before"
cmake -S build/before-src -B build/before -DCMAKE_BUILD_TYPE=Release -DSPI_TOOLS_TESTS=OFF >/dev/null
cmake --build build/before -j2 --target spidev_sim >/dev/null
exec python3 bench/transfer.py build/bench/bin build/before/bin
