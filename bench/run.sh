#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Regenerates the benchmark table (markdown on stdout): bench/run.sh
# Needs valgrind, hyperfine, strace and GNU time (/usr/bin/time).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
exec python3 bench/measure.py build/bench/bin
