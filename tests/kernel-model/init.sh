#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# shellcheck shell=dash
# /init of the kernel-model guest: runs the scenario table against the
# spidev_sim module (the board's DAC8554 and ADS1158 behind the kernel's
# spidev driver), prints one record per scenario between markers on the
# console, then powers the machine off. $scenarios (from the kernel command
# line) picks scenarios by name.
# shellcheck source=tests/kernel-model/guest-init.sh
. /lib/guest-init.sh

# A shell on the model (run.sh --shell): the module loaded (and this
# machine's root at /host with --host-root), then the script /script, or an
# interactive shell on the console.
if [ -n "${shell:-}" ]; then
    load_sim || echo "cannot load spidev_sim"
    [ ! -e /etc/host-keep ] || share_host
    cd /tmp || exit
    if [ "$shell" = script ]; then
        echo "@@SCRIPT"
        sh /script </dev/null 2>&1
        echo "@@EXIT $?"
    else
        echo "$(uname -sr) $(uname -m): $(ls /dev/spidev*), the chips' state in /sys/bus/platform/devices/spidev_sim"
        setsid cttyhack sh -l
    fi
    poweroff -f
fi

ready
# shellcheck source=tests/kernel-model/scenario.sh
. /scenario.sh
run_table guest /scenarios "${scenarios:-.}"
finish
