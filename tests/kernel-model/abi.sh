#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# abi.sh [--release RELEASE] LIBRARY64 LAUNCHER64 PROBE64 LIBRARY32 PROBE32
#
# One board file shared by 64-bit and 32-bit programs: boots Debian's arm64
# kernel in QEMU, which runs armhf programs as well, and there runs
# abi-init.sh beside this script: on each of two nodes of one --state file,
# an arm64 process (LIBRARY64 preloaded, PROBE64) and an armhf one
# (LIBRARY32, PROBE32) at once, two threads each writing DAC words. Every
# write must succeed and every transfer be counted on the board, which the
# arm64 launcher (LAUNCHER64) shows afterwards: the board's lock and layout
# are the same for both. The armhf pieces come from the armhf build
# (cmake --workflow --preset armhf).
set -euo pipefail
# shellcheck source=tests/kernel-model/guest-lib.sh
. "$(dirname "$0")/guest-lib.sh"
gl_options "" "5" "$@"
set -- "${gl_args[@]}"
for file in "$@"; do
    [ -e "$file" ] || skip "needs $file (the armhf build: cmake --workflow --preset armhf)"
done
writes=2000

gl_prepare arm64
gl_unlock
names=(libspidev-sim64.so spidev-sim probe64 libspidev-sim32.so probe32)
mkdir -p "$gl_work/programs"
for k in 0 1 2 3 4; do
    cp "$(realpath "${@:k+1:1}")" "$gl_work/programs/${names[k]}"
done
gl_add_programs "$gl_work/programs/libspidev-sim64.so" "$gl_work/programs/spidev-sim" "$gl_work/programs/probe64"
gl_add_programs "$gl_work/programs/libspidev-sim32.so" "$gl_work/programs/probe32"
# The libraries those libraries need (the C++ runtime's own), for both.
for triplet in aarch64-linux-gnu arm-linux-gnueabihf; do
    for _ in 1 2; do
        for lib in "$gl_root/lib/$triplet"/*; do
            for needed in $(LC_ALL=C readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
                [ -e "$gl_root/lib/$triplet/$needed" ] || cp -L "/usr/$triplet/lib/$needed" "$gl_root/lib/$triplet/"
            done
        done
    done
done
gl_files "$gl_here/abi-init.sh"
gl_boot "writes=$writes"
gl_check_console

expected="transfers=$((2 * 2 * writes)) "
sed -n 's/^@@ABI //p' "$gl_console" | sed 's/^/  /'
grep -q '^@@ABI failed 0 0 0 0 $' "$gl_console" || fail "writes failed: $(grep '^@@ABI failed' "$gl_console")"
nodes=$(grep -c '^@@ABI node=' "$gl_console" || true)
[ "$nodes" -eq 2 ] || fail "the board shows $nodes nodes, not 2"
counted=$(grep '^@@ABI node=' "$gl_console" | grep -c -- " $expected" || true)
[ "$counted" -eq 2 ] || fail "not every transfer was counted (each node: $expected)"
echo "arm64 guest ($gl_version): an arm64 and an armhf process on each node of one board file," \
    "$((2 * writes)) writes each: $([ "$gl_failures" -eq 0 ] && echo "all counted" || echo "see above"); $(gl_times)"
gl_finish
