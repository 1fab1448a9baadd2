#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# shellcheck shell=dash
# /init of the ABI guest (abi.sh): on the arm64 kernel, which runs armhf
# programs too, one board file of the user-space simulator in the guest's
# tmpfs is shared at once by an arm64 and an armhf process on each of two
# nodes, two threads each writing $writes DAC words: "@@ABI failed N" (the
# writes that failed), then the board's node lines as "@@ABI node=...".
# shellcheck source=tests/kernel-model/guest-init.sh
. /lib/guest-init.sh
ready
mkdir -p /tmp
mount -t tmpfs tmp /tmp 2>/dev/null
export SPIDEV_SIM_STATE=/tmp/board
export SPIDEV_SIM_NODES=/dev/spidev5.0=dac8554,/dev/spidev5.1=ads1158
n=${writes:-500}
i=0
for node in /dev/spidev5.0 /dev/spidev5.1; do
    i=$((i + 1))
    LD_PRELOAD=/bin/libspidev-sim64.so probe64 writes $node 2 "$n" >/tmp/out64.$i 2>&1 &
    LD_PRELOAD=/bin/libspidev-sim32.so probe32 writes $node 2 "$n" >/tmp/out32.$i 2>&1 &
done
wait
echo "@@ABI failed $(cat /tmp/out64.* /tmp/out32.* | tr '\n' ' ')"
spidev-sim --state /tmp/board --show 2>&1 | grep '^node=' | sed 's/^/@@ABI /'
finish
