#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# board.sh README DACSET ADCREAD: the README's board path ("On the board") on
# QEMU's sabrelite (i.MX6Q) with Debian's armhf kernel and its own
# imx6q-sabrelite.dtb, the README's device-tree fragment applied as an
# overlay (board-overlay.dts: the DAC8554 at ECSPI2 chip select 3, the
# ADS1158 at ECSPI4 chip select 0). In the guest the README's binding
# commands, taken from the README itself, make /dev/spidev1.3 and
# /dev/spidev3.0, and the tools run on them with their default nodes. No chip
# answers there: dacset reports what it sent, adcread finds no fresh result.
# Needs qemu-system-arm, dtc and fdtoverlay, cpio, dpkg-deb and the armhf
# sysroot of the cross toolchain; the kernel and busybox-static come from
# this machine's release (tests/kernel-model/debian-kernel.sh), without root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/requires.sh
. "$here/../requires.sh"
# shellcheck source=tests/kernel-model/debian-kernel.sh
. "$here/../kernel-model/debian-kernel.sh"
readme=$(realpath "$1")
dacset=$(realpath "$2")
adcread=$(realpath "$3")
sysroot=/usr/arm-linux-gnueabihf

need_command qemu-system-arm qemu-system-arm
need_command dtc device-tree-compiler
need_command fdtoverlay device-tree-compiler
need_command cpio cpio
need_command gzip gzip
need_command apt-get apt
need_path "$sysroot/lib/libc.so.6" libc6-armhf-cross
release=$(dk_host_release)
[ -n "$release" ] || skip "cannot tell this machine's Debian release"
mkdir -p "$dk_cache"
exec 9>"$dk_cache/.lock"
flock 9
dk_lists "$release"
dk_resolve armmp armhf || skip "$release has no armmp kernel for armhf"
dk_kernel
busybox=$(dk_busybox armhf)
flock -u 9
gl_prepared "armhf $dk_image_pkg ($release)"
kernel_pkg=$dk_image_pkg
version=${kernel_pkg#linux-image-}
modules=$dk_modules_dir/kernel/drivers
base_dtb=$dk_kernel_dir/usr/lib/linux-image-$version/imx6q-sabrelite.dtb
[ -e "$base_dtb" ] || skip "$kernel_pkg has no imx6q-sabrelite.dtb"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The README's binding loop: the sh block of its "On the board" section.
awk '/^## / { board = ($0 == "## On the board") }
     board && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$readme" >"$work/bind.sh"
grep -q 'driver_override' "$work/bind.sh" || {
    echo "FAIL: no binding commands in the README's \"On the board\" section"
    exit 1
}

# The board's device tree: Debian's blob with the overlay, made here.
dtc -q -@ -W no-alias_paths -I dts -O dtb -o "$work/board-overlay.dtbo" "$here/board-overlay.dts"
fdtoverlay -i "$base_dtb" -o "$work/board.dtb" "$work/board-overlay.dtbo"

root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules,lib/arm-linux-gnueabihf}
cp "$busybox" "$root/bin/"
cp "$dacset" "$adcread" "$root/bin/"
cp "$sysroot/lib/ld-linux-armhf.so.3" "$root/lib/"
cp "$sysroot/lib/libc.so.6" "$root/lib/arm-linux-gnueabihf/"
cp "$modules/gpio/gpio-mxc.ko" "$modules/spi/spi-imx.ko" "$modules/watchdog/imx2_wdt.ko" "$root/lib/modules/"
cp "$work/bind.sh" "$root/bind.sh"
cp "$here/board-init.sh" "$root/init"
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"

# The SABRE Lite's console is UART2 (ttymxc1), QEMU's second serial port;
# its monitor on a pair of pipes reads the controllers' registers once the
# guest is done (the guest's /dev/mem may not map a claimed device).
raw=$work/console.raw
console=$work/console.txt
mkfifo "$work/mon.in" "$work/mon.out"
timeout 240 qemu-system-arm -M sabrelite -m 1G -display none -no-reboot \
    -chardev "file,id=con,path=$raw" -serial null -serial chardev:con \
    -chardev "pipe,id=mon,path=$work/mon" -mon chardev=mon \
    -kernel "$dk_vmlinuz" -dtb "$work/board.dtb" -initrd "$work/initrd.gz" \
    -append "console=ttymxc1 rdinit=/init quiet loglevel=1 panic=-1" \
    </dev/null >"$work/qemu.log" 2>&1 &
qemu=$!
exec 7<>"$work/mon.out"
while kill -0 "$qemu" 2>/dev/null && ! grep -q '^@@DONE' "$raw" 2>/dev/null; do sleep 0.5; done
if kill -0 "$qemu" 2>/dev/null; then
    # ECSPIx_CONREG (base + 8): bits 18-19 keep the chip select of the
    # controller's last transfer.
    printf 'xp /1wx 0x0200c008\nxp /1wx 0x02014008\n' >"$work/mon.in"
    seen=0
    while [ "$seen" -lt 2 ] && IFS= read -r -t 10 line <&7; do
        case $line in
        *200c008:* | *2014008:*) echo "${line%$'\r'}" >>"$work/regs.txt" && seen=$((seen + 1)) ;;
        esac
    done
    echo quit >"$work/mon.in"
fi
touch "$work/regs.txt"
wait "$qemu" || true
exec 7<&-
tr -d '\r' <"$raw" >"$console"
conreg() {   # conreg ADDRESS: the chip select field of that CONREG, once programmed
    local value
    value=$(sed -n "s/^0*$1: \(0x[0-9a-f]*\)\$/\1/p" "$work/regs.txt")
    [ -n "$value" ] && [ "$((value))" -ne 0 ] && echo "$(((value >> 18) & 3))"
}
echo "@@ECSPI2_CS $(conreg 200c008)" >>"$console"
echo "@@ECSPI4_CS $(conreg 2014008)" >>"$console"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() {   # check WHAT LINE: LINE is on the console
    if grep -qxF -- "$2" "$console"; then echo "ok: $1"; else fail "$1: no line [$2]"; fi
}
check "DAC8554 at spi1.3" '@@DEVICE spi1.3 spi:dac8554 ti,dac8554'
check "ADS1158 at spi3.0" '@@DEVICE spi3.0 spi:ads1158 ti,ads1158'
check "the README's binding commands" '@@BIND 0'
check "the two nodes" '@@NODES /dev/spidev1.3 /dev/spidev3.0'
check "the guest finished" '@@DONE'

# piece CASE STDOUT|STDERR|STATUS: that piece of one case's console block.
piece() {
    awk -v c="$1" -v p="$2" '
        $0 == "@@CASE " c { inside = 1; next }
        inside && /^@@CASE / { inside = 0 }
        inside && /^@@(STDOUT|STDERR)$/ { section = substr($0, 3); next }
        inside && /^@@STATUS / { if (p == "STATUS") print $2; inside = 0; next }
        inside && section == p { print }' "$console"
}
expect() {   # expect CASE PIECE TEXT
    local got
    got=$(piece "$1" "$2")
    if [ "$got" = "$3" ]; then echo "ok: $1 $2"; else fail "$1 $2: got [$got], want [$3]"; fi
}

expect dacset STDOUT "spi mode: 1
bits per word: 8
max speed: 1000000 Hz (1000 KHz)
1 cycles run
DAC 2 set to 2.50 volts"
expect dacset STDERR ""
expect dacset STATUS 0
check "dacset's transfer on ECSPI2 chip select 3" '@@ECSPI2_CS 3'
expect adcread STDOUT "spi mode: 0
bits per word: 8
max speed: 1000000 Hz (1000 KHz)"
expect adcread STDERR "no fresh result of channel 5 from /dev/spidev3.0 within 1 second"
expect adcread STATUS 2
check "adcread's transfers on ECSPI4 chip select 0" '@@ECSPI4_CS 0'

if [ "$failures" -ne 0 ]; then
    echo "--- guest console"
    cat "$console"
    exit 1
fi
echo "the README's board path works on the kernel's spidev driver ($kernel_pkg, QEMU sabrelite)"
