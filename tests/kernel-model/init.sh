#!/bin/busybox sh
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

echo "@@READY $(uname -r) $(uname -m) $(cut -d" " -f1 /proc/uptime)"
. /scenario.sh
run_table guest /scenarios "${scenarios:-.}"
# A warning, oops or bug the kernel logged meanwhile fails the test.
dmesg | grep -E 'WARNING:|BUG:|Oops|Call trace:|Call Trace:' | sed 's/^/@@KERNEL /'
echo "@@DONE $(cut -d" " -f1 /proc/uptime)"
poweroff -f
