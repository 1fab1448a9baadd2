#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# fuzz/run.sh [SECONDS]: builds the fuzz targets and runs each for SECONDS
# (default 60) from the seed corpus; new inputs go to build/fuzz/corpus/.
# Exits non-zero, with the report, on a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
for tool in dacset adcread; do
    work=build/fuzz/corpus/$tool
    log=build/fuzz/fuzz_$tool.log
    mkdir -p "$work"
    echo "=== fuzz_$tool, $seconds s"
    if ! (cd build/fuzz && bin/fuzz_$tool -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -close_fd_mask=3 -print_final_stats=1 "corpus/$tool" "../../fuzz/corpus/$tool") >"$log" 2>&1; then
        tail -n 60 "$log"
        exit 1
    fi
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb)' "$log"
done

# The simulator's board loader, from a seed of a used board, and the chip
# models behind the bus, from hand-made streams of bus operations.
for target in board chips; do
    cmake --build build/fuzz --target fuzz_$target >/dev/null
    work=build/fuzz/corpus/$target
    log=build/fuzz/fuzz_$target.log
    mkdir -p "$work"
    echo "=== fuzz_$target, $seconds s"
    if ! (cd build/fuzz && bin/fuzz_$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 "corpus/$target" "../../fuzz/corpus/$target") >"$log" 2>&1; then
        tail -n 60 "$log"
        exit 1
    fi
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb)' "$log"
done
