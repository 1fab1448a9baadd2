#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# /init of the board guest: the i.MX6Q's ECSPI2 and ECSPI4 carry the DAC8554
# (chip select 3) and the ADS1158 (chip select 0) from the device tree. Binds
# them with the README's own commands (/bind.sh), runs the tools with their
# default nodes and prints everything between markers on the console.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
echo 1 > /proc/sys/kernel/printk

insmod /lib/modules/gpio-mxc.ko
insmod /lib/modules/spi-imx.ko
i=0
while { [ ! -e /sys/bus/spi/devices/spi1.3 ] || [ ! -e /sys/bus/spi/devices/spi3.0 ]; } && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
done
for dev in /sys/bus/spi/devices/*; do
    echo "@@DEVICE ${dev##*/} $(cat "$dev/modalias") $(cat "$dev/of_node/compatible")"
done
sh -e /bind.sh
echo "@@BIND $?"
i=0
while { [ ! -e /dev/spidev1.3 ] || [ ! -e /dev/spidev3.0 ]; } && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
done
echo "@@NODES" /dev/spidev*
# The SPI core's and the controller driver's complaints, for a failure's log.
dmesg | grep -i spi | sed 's/^/@@DMESG /'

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

run dacset dacset 2 2.5
run adcread adcread 5
echo "@@DONE"

# The host reads the controllers' registers through QEMU's monitor and
# quits. Left alone, the guest resets through the watchdog (poweroff only
# halts this machine) and QEMU, started with -no-reboot, exits.
sleep 60
insmod /lib/modules/imx2_wdt.ko
reboot -f
