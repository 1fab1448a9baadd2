#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# shellcheck shell=dash
# /init of the real-client guest: mounts the host's root (shared read-only
# over 9p) at /host with /dev, /proc and /sys inside, runs the table
# /clients against the spidev_sim module (the clients run in a chroot of
# /host, see the wrappers in /bin), prints one record per scenario between
# markers on the console, then powers the machine off. $scenarios (from the
# kernel command line) picks scenarios by name.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
echo 1 >/proc/sys/kernel/printk

for module in /lib/modules/share/*.ko; do
    insmod "$module" || echo "@@SETUP insmod $module failed"
done
i=0
until mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 host /host 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt 50 ] || { echo "@@SETUP cannot mount the host's root over 9p"; break; }
    sleep 0.1
done
for dir in dev proc sys; do
    mount --bind /$dir /host/$dir || echo "@@SETUP cannot bind /$dir into /host"
done
mount -t tmpfs tmp /host/tmp || echo "@@SETUP cannot mount /host/tmp"

echo "@@READY $(uname -r) $(uname -m) $(cut -d" " -f1 /proc/uptime)"
# shellcheck source=tests/kernel-model/scenario.sh
. /scenario.sh
run_table guest /clients "${scenarios:-.}"
# A warning, oops or bug the kernel logged meanwhile fails the test.
dmesg | grep -E 'WARNING:|BUG:|Oops|Call trace:|Call Trace:' | sed 's/^/@@KERNEL /'
umount /host/tmp /host/sys /host/proc /host/dev /host 2>/dev/null
echo "@@DONE $(cut -d" " -f1 /proc/uptime)"
poweroff -f
