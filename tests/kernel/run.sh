#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run.sh DACSET ADCREAD: boots Debian's armhf kernel on QEMU's sabrelite
# (i.MX6Q) with the armhf tools in an initramfs, runs them against the
# kernel's spidev driver on ECSPI1 and checks every case from the console.
# Needs qemu-system-arm, cpio, dpkg-deb and the armhf sysroot of the cross
# toolchain; the kernel and busybox-static come from this machine's release,
# fetched with apt into $SPI_TOOLS_KERNEL_CACHE as the kernel-model tests do
# (tests/kernel-model/debian-kernel.sh), without root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/requires.sh
. "$here/../requires.sh"
# shellcheck source=tests/kernel-model/debian-kernel.sh
. "$here/../kernel-model/debian-kernel.sh"
dacset=$(realpath "$1")
adcread=$(realpath "$2")
sysroot=/usr/arm-linux-gnueabihf

need_command qemu-system-arm qemu-system-arm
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

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=${kernel_pkg#linux-image-}
modules=$dk_modules_dir/kernel/drivers

root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules,lib/arm-linux-gnueabihf}
cp "$busybox" "$root/bin/"
cp "$dacset" "$adcread" "$root/bin/"
cp "$sysroot/lib/ld-linux-armhf.so.3" "$root/lib/"
cp "$sysroot/lib/libc.so.6" "$root/lib/arm-linux-gnueabihf/"
cp "$modules/gpio/gpio-mxc.ko" "$modules/spi/spi-imx.ko" "$modules/watchdog/imx2_wdt.ko" "$root/lib/modules/"
cp "$here/init.sh" "$root/init"
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"

console=$work/console.txt
timeout 240 qemu-system-arm -M sabrelite -m 1G -display none -monitor none -serial null -serial stdio -no-reboot \
    -kernel "$dk_vmlinuz" \
    -dtb "$dk_kernel_dir/usr/lib/linux-image-$version/imx6q-sabrelite.dtb" \
    -initrd "$work/initrd.gz" -append "console=ttymxc1 rdinit=/init quiet loglevel=1" \
    </dev/null 2>&1 | tr -d '\r' >"$console" || true

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
grep -q '^@@READY /dev/spidev0.0$' "$console" || fail "no /dev/spidev0.0 in the guest"
grep -q '^@@DONE$' "$console" || fail "the guest did not finish its cases"

# part CASE STDOUT|STDERR|STATUS: that part of one case's console block.
# The guest shell's own "Aborted" job report, which lands in the captured
# stderr of a program killed by SIGABRT, is not the program's output.
part() {
    awk -v c="$1" -v p="$2" '
        $0 == "@@CASE " c { inside = 1; next }
        inside && /^@@CASE / { inside = 0 }
        inside && /^@@(STDOUT|STDERR)$/ { section = substr($0, 3); next }
        inside && /^@@STATUS / { if (p == "STATUS") print $2; inside = 0; next }
        inside && section == "STDERR" && $0 == "Aborted" { next }
        inside && section == p { print }' "$console"
}
expect() {   # expect CASE PART TEXT
    local got
    got=$(part "$1" "$2")
    if [ "$got" = "$3" ]; then echo "ok: $1 $2"; else fail "$1 $2: got [$got], want [$3]"; fi
}

report="spi mode: 1
bits per word: 8
max speed: 1000000 Hz (1000 KHz)"
dots=$(printf '%040d' 0 | tr 0 .)
expect dac_default STDOUT "$report
1 cycles run
DAC 2 set to 2.50 volts"
expect dac_default STATUS 0
expect dac_repeat STDOUT "running 1000 loops
$report
$dots
$dots
${dots:0:20}1000 cycles run
DAC 2 set to 2.50 volts"
expect dac_repeat STATUS 0
expect dac_fast STDOUT "spi mode: 1
bits per word: 8
max speed: 2000000000 Hz (2000000 KHz)
1 cycles run
DAC 1 set to 1.00 volts"
# long is 32 bits here: atoi saturates, the figure never wraps.
expect dac_saturated STDOUT "spi mode: 1
bits per word: 8
max speed: 2147483647 Hz (2147483 KHz)
1 cycles run
DAC 1 set to 1.00 volts"
expect dac_speed0 STDERR "can't set max speed hz: Invalid argument"
expect dac_speed0 STDOUT ""
expect dac_speed0 STATUS 134
expect dac_missing STDERR "can't open device: No such file or directory"
expect dac_missing STATUS 134
expect adc_bound STDOUT "spi mode: 0
bits per word: 8
max speed: 1000000 Hz (1000 KHz)"
expect adc_bound STDERR "no fresh result of channel 5 from /dev/spidev0.0 within 1 second"
expect adc_bound STATUS 2

if [ "$failures" -ne 0 ]; then
    echo "--- guest console"
    cat "$console"
    exit 1
fi
echo "all cases passed on the kernel's spidev driver ($kernel_pkg)"
