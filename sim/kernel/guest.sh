#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# guest.sh [--release RELEASE] [--arch ARCH] [--tools DIR] [SCRIPT]
#
# Boots Debian's own kernel in QEMU with the spidev_sim module loaded (the
# DAC8554 at /dev/spidev1.3, the ADS1158 at /dev/spidev3.0, their state in
# /sys/bus/platform/devices/spidev_sim) and the built dacset and adcread on
# the PATH, then runs SCRIPT there with busybox sh (its output printed, its
# exit status returned) or, without SCRIPT, gives a shell on the console
# (leave it with exit, or Ctrl-A X).
#
#   RELEASE  the Debian suite whose current kernel boots: bookworm,
#            bookworm-backports, trixie, sid, ... (default this machine's own)
#   ARCH     amd64 (default), armhf or arm64
#   DIR      the folder of the built tools (default build/test/bin or
#            build/default/bin for amd64, build/armhf/bin, build/arm64/bin)
#
# Needs no root and no headers installed: the kernel, its headers and busybox
# are downloaded with apt and unpacked into $SPI_TOOLS_KERNEL_CACHE, and the
# module is built there, as the kernel-model tests do
# (tests/kernel-model/run.sh --shell). Example:
#   sim/kernel/guest.sh --release sid <(echo 'dacset 2 2.5; cat /sys/bus/platform/devices/spidev_sim/dac/output_b')
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
release=() arch=amd64 tools=
while [ $# -gt 0 ]; do
    case $1 in
    --release) release=(--release "$2"); shift 2 ;;
    --arch) arch=$2; shift 2 ;;
    --tools) tools=$2; shift 2 ;;
    -h | --help) sed -n '3,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
    *) break ;;
    esac
done
[ $# -le 1 ] || { echo "one SCRIPT at most (see --help)" >&2; exit 2; }
if [ -z "$tools" ]; then
    case $arch in
    amd64) candidates=(test default release debug demo) ;;
    armhf) candidates=(armhf armhf-time64) ;;
    arm64) candidates=(arm64) ;;
    *) echo "unknown architecture $arch (amd64, armhf or arm64)" >&2; exit 2 ;;
    esac
    for build in "${candidates[@]}"; do
        if [ -x "$top/build/$build/bin/dacset" ]; then tools=$top/build/$build/bin; break; fi
    done
    [ -n "$tools" ] || { echo "no built tools for $arch under $top/build: build them first, or give --tools DIR" >&2; exit 2; }
fi
script=()
if [ $# -eq 1 ]; then
    # A script given as a pipe (<(...)) is read once: keep a copy.
    copy=$(mktemp)
    trap 'rm -f "$copy"' EXIT
    cat "$1" >"$copy"
    script=("$copy")
fi
"$top/tests/kernel-model/run.sh" "${release[@]}" --shell "$arch" "$here" "$tools/dacset" "$tools/adcread" "${script[@]}"
