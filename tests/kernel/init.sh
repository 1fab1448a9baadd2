#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# /init of the test guest: brings up the i.MX6 ECSPI1 controller with spidev
# bound to its flash, runs each case under a timeout and prints it between
# markers on the console, then reboots through the watchdog.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
echo 1 > /proc/sys/kernel/printk

insmod /lib/modules/gpio-mxc.ko
insmod /lib/modules/spi-imx.ko
i=0
while [ ! -e /sys/bus/spi/devices/spi0.0 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
echo spidev > /sys/bus/spi/devices/spi0.0/driver_override
echo spi0.0 > /sys/bus/spi/drivers/spidev/bind
i=0
while [ ! -e /dev/spidev0.0 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
echo "@@READY $(ls /dev/spidev* 2>&1)"

run() {
    name=$1
    shift
    timeout 30 "$@" >/tmp/out 2>/tmp/err
    status=$?
    echo "@@CASE $name"
    echo "@@STDOUT"
    cat /tmp/out
    echo "@@STDERR"
    cat /tmp/err
    echo "@@STATUS $status"
}

run dac_default dacset -D /dev/spidev0.0 2 2.5
run dac_repeat dacset -D /dev/spidev0.0 -r 1000 2 2.5
run dac_fast dacset -D /dev/spidev0.0 -s 2000000000 1 1
run dac_saturated dacset -D /dev/spidev0.0 -s 3000000000 1 1
run dac_speed0 dacset -D /dev/spidev0.0 -s 0 1 1
run dac_missing dacset -D /dev/spidev9.9 1 1
run adc_bound adcread -D /dev/spidev0.0 5
echo "@@DONE"

# poweroff only halts this machine; the watchdog resets it and QEMU, started
# with -no-reboot, exits.
insmod /lib/modules/imx2_wdt.ko
reboot -f
