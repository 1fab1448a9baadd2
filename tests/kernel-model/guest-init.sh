# SPDX-License-Identifier: MIT
# shellcheck shell=dash
# guest-init.sh, in the guest at /lib/guest-init.sh: sourced first by every
# kernel-model guest's /init (busybox sh). Puts busybox's applets on the
# PATH, mounts /proc, /sys and /dev, quiets the console, and gives:
#   now                  the uptime in seconds (to the centisecond)
#   since T              seconds from uptime T to now, two decimals
#   ready                "@@READY RELEASE MACHINE UPTIME": the guest is up
#   load_sim [PARAM...]  spidev_sim loaded and both its nodes there
#   share_host           this machine's root at /host, ready for a chroot
#   finish               the kernel's log as @@KLOG lines (the host looks
#                        for warnings and debug reports in it), "@@DONE
#                        UPTIME", power-off
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
echo 1 >/proc/sys/kernel/printk
echo "@@INIT $(cut -d" " -f1 /proc/uptime)"

now() { cut -d" " -f1 /proc/uptime; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
ready() { echo "@@READY $(uname -r) $(uname -m) $(now)"; }

load_sim() {   # the DAC8554 on /dev/spidev1.3, the ADS1158 on /dev/spidev3.0
    # The first load is marked: the host stops a guest that never gets
    # this far (or to "@@READY") as one that did not start.
    [ -n "${sim_loaded_once:-}" ] || { echo "@@LOAD"; sim_loaded_once=1; }
    insmod /lib/modules/spidev_sim.ko "$@" || return 1
    i=0
    while [ ! -e /dev/spidev1.3 ] || [ ! -e /dev/spidev3.0 ]; do
        i=$((i + 1))
        [ $i -le 100 ] || return 1
        sleep 0.05
    done
}

# The share's modules (the host's gl_share_host lists them in load order),
# the share at /host with the guest's /dev, /proc and /sys inside, and the
# guest's own tmpfs over its /tmp and /run: the folders of /etc/host-keep
# (the checkout, the build) that lie below them are bound back over those.
share_host() {
    echo "@@SHARE"
    while read -r m; do
        insmod "/lib/modules/share/$m.ko" || echo "@@SETUP insmod $m failed"
    done </lib/modules/share/order
    mkdir -p /host
    i=0
    until mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 host /host 2>/dev/null; do
        i=$((i + 1))
        [ $i -lt 50 ] || { echo "@@SETUP cannot mount the host's root over 9p"; return 1; }
        sleep 0.1
    done
    for dir in dev proc sys; do
        mount --bind /$dir /host/$dir || echo "@@SETUP cannot bind /$dir into /host"
    done
    for dir in tmp run; do
        mkdir -p /covered/$dir
        mount --bind /host/$dir /covered/$dir || echo "@@SETUP cannot bind /host/$dir"
        mount -t tmpfs $dir /host/$dir || echo "@@SETUP cannot mount /host/$dir"
        while read -r keep; do
            case $keep in
            /$dir/*)
                { mkdir -p "/host$keep" && mount --bind "/covered$keep" "/host$keep"; } ||
                    echo "@@SETUP cannot show $keep in /host" ;;
            esac
        done </etc/host-keep
    done
}

finish() {
    # A warning, oops, bug or debug report the kernel logged meanwhile fails
    # the test (gl_kernel_reports); the whole log shows its context.
    dmesg | sed 's/^/@@KLOG /'
    echo "@@DONE $(now)"
    poweroff -f
}
