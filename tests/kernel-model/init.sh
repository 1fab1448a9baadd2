#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# /init of the kernel-model guest: runs the scenario table against the
# spidev_sim module (the board's DAC8554 and ADS1158 behind the kernel's
# spidev driver), prints one record per scenario between markers on the
# console, then powers the machine off. $scenarios (from the kernel command
# line) picks scenarios by name.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
echo 1 >/proc/sys/kernel/printk

# A shell on the model (run.sh --shell): the module loaded, then the
# script /script, or an interactive shell on the console.
if [ -n "${shell:-}" ]; then
    insmod /lib/modules/spidev_sim.ko
    i=0
    while { [ ! -e /dev/spidev1.3 ] || [ ! -e /dev/spidev3.0 ]; } && [ $i -lt 50 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    if [ -e /lib/modules/host/order ]; then
        for m in $(cat /lib/modules/host/order); do insmod "/lib/modules/host/$m.ko"; done
        mkdir -p /host
        mount -t 9p -o trans=virtio,version=9p2000.L,ro host /host || echo "cannot mount the host's root"
    fi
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

echo "@@READY $(uname -r) $(uname -m) $(cut -d" " -f1 /proc/uptime)"
. /scenario.sh
run_table guest /scenarios "${scenarios:-.}"
# A warning, oops or bug the kernel logged meanwhile fails the test.
dmesg | grep -E 'WARNING:|BUG:|Oops|Call trace:|Call Trace:' | sed 's/^/@@KERNEL /'
echo "@@DONE $(cut -d" " -f1 /proc/uptime)"
poweroff -f
