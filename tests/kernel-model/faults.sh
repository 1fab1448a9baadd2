#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# faults.sh [--release RELEASE] KERNEL MODULE_SOURCE
# faults.sh --host-release
#
# Boots one of Debian's kernels in QEMU with the spidev_sim module and runs
# the fault table of faults-init.sh beside this script in the guest:
# unloading during a long transfer with a second process waiting, killing a
# program mid-transfer, both nodes hammered while the sysfs files are
# written, transfers without buffers far beyond spidev's buffer, loads onto
# a taken bus and other bad placements, the suspend freezer test during a
# transfer, and bad sysfs writes. After each case the module must unload,
# load and serve again with no task left in D state. The console must show
# no WARNING, BUG, Oops, hung task ("blocked for more than", after 10 s)
# or failed freezing.
#
#   RELEASE        the Debian suite whose current kernel boots (default the
#                  machine's own): bookworm (6.1), bookworm-backports (6.12), ...
#   KERNEL         amd64 (the guest's test program is built with this
#                  machine's gcc, static: amd64 machines only)
#   MODULE_SOURCE  folder of the module (Kbuild), built here for that kernel,
#                  and once more as "spidev_twin" (another controller to
#                  collide with)
#
# Downloads and builds stay in $SPI_TOOLS_KERNEL_CACHE (see run.sh);
# $SPI_TOOLS_KEEP=1 keeps the work folder (console).
set -euo pipefail
shopt -s inherit_errexit
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/requires.sh
. "$here/../requires.sh"
# shellcheck source=tests/kernel-model/debian-kernel.sh
. "$here/debian-kernel.sh"
if [ "${1:-}" = --host-release ]; then
    dk_host_release
    exit 0
fi
release=
if [ "${1:-}" = --release ]; then
    release=$2
    shift 2
fi
[ $# -eq 2 ] || { sed -n '3,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2; }
kernel=$1
module_source=$(realpath "$2")
guest_timeout=${SPI_TOOLS_GUEST_TIMEOUT:-600}

[ "$kernel" = amd64 ] || { echo "the fault table runs on the amd64 kernel only"; exit 2; }
[ "$(dpkg --print-architecture)" = amd64 ] || skip "the guest's test program is built by an amd64 gcc"
arch=amd64 flavour=amd64 tty=ttyS0
qemu=(qemu-system-x86_64 -accel tcg -m 512M)

need_command "${qemu[0]}" qemu-system-x86
need_command cpio cpio
need_command gzip gzip
need_command make make
need_command gcc gcc
need_command apt-get apt
need_path /usr/include/linux/spi/spidev.h linux-libc-dev
[ -n "$release" ] || release=$(dk_host_release)
[ -n "$release" ] || skip "cannot tell this machine's Debian release: give --release"
mkdir -p "$dk_cache"
exec 9>"$dk_cache/.lock"
flock 9
dk_lists "$release"
dk_resolve "$flavour" "$arch" || skip "$release has no $flavour kernel for $arch"
need_command "$dk_gcc" "$dk_gcc_pkg"
dk_headers
version=$dk_version
if grep -q '^CONFIG_DEBUG_INFO_BTF_MODULES=y' "$dk_headers_dir/.config"; then need_command pahole dwarves; fi
IFS=: read -r decompress decompress_pkg magic <<<"$(dk_decompressor)"
need_command "${decompress%% *}" "$decompress_pkg"
dk_kernel
busybox=$(dk_busybox "$arch")

# The ELF image boots by PVH (as in run.sh), unpacked once.
dk_vmlinux "$decompress" "$magic" || exit 1
boot_image=$dk_vmlinux

work=$(mktemp -d)
if [ -n "${SPI_TOOLS_KEEP:-}" ]; then echo "work folder kept: $work"; else trap 'rm -rf "$work"' EXIT; fi

# --- Modules: spidev_sim, and its twin under another name ---------------------

sources=$(dk_module_sources "$module_source")
key=$( (cd "$module_source" && for f in $sources; do sha256sum "$f"; done; echo "$version faults") | sha256sum | cut -c1-16)
built=$dk_cache/fault-modules/$version-$key
if [ ! -s "$built/spidev_twin.ko" ]; then
    for name in spidev_sim spidev_twin; do
        dir=$work/src/$name/module
        mkdir -p "$dir"
        (cd "$module_source" && for f in $sources; do mkdir -p "$dir/$(dirname "$f")" && cp "$f" "$dir/$f"; done)
        if [ $name = spidev_twin ]; then
            mv "$dir/spidev_sim.c" "$dir/spidev_twin.c"
            sed -i 's/spidev_sim\.o/spidev_twin.o/' "$dir/Kbuild"
        fi
        if ! make -C "$dk_headers_dir" M="$dir" modules >"$work/$name.log" 2>&1; then
            cat "$work/$name.log"
            echo "cannot build $name for $version"
            exit 1
        fi
    done
    rm -rf "$dk_cache/fault-modules/$version-"*
    mkdir -p "$built"
    cp "$work/src/spidev_sim/module/spidev_sim.ko" "$work/src/spidev_twin/module/spidev_twin.ko" "$built/"
fi
flock -u 9

# --- Initramfs ---------------------------------------------------------------

root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules}
cp "$busybox" "$root/bin/busybox"
cp "$built/spidev_sim.ko" "$built/spidev_twin.ko" "$root/lib/modules/"
gcc -static -O2 -Wall -Wextra -Werror -o "$root/bin/fault-probe" "$here/fault-probe.c"
cp "$here/faults-init.sh" "$root/init"
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"

# --- Guest ------------------------------------------------------------------

console=$work/console.txt
started=$SECONDS
timeout "$guest_timeout" "${qemu[@]}" -display none -monitor none -serial stdio -no-reboot \
    -kernel "$boot_image" -initrd "$work/initrd.gz" \
    -append "console=$tty rdinit=/init panic=-1 quiet loglevel=1" \
    </dev/null 2>&1 | tr -d '\r' >"$console" || true
guest_seconds=$((SECONDS - started))

# --- Verdict ------------------------------------------------------------------

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
grep -q '^@@READY ' "$console" || fail "the guest did not start"
grep -q '^@@DONE ' "$console" || fail "the guest did not finish"
# The kernel's log during the cases (lines "@@K CASE ...", printed by the
# guest) and the console itself.
faults=$(grep -E 'WARNING|BUG|Oops|Call Trace|blocked for more than|Freezing of tasks failed|Freezing user space processes failed|Kernel panic' "$console" || true)
[ -z "$faults" ] || fail "the kernel logged: $(head -n 5 <<<"$faults")"
cases=$(grep -c '^@@CASE ' "$console" || true)
table=$(grep -c '^begin ' "$here/faults-init.sh")
[ "$cases" -eq "$table" ] || fail "$cases of the $table cases ran"
while read -r _ name seconds; do
    reasons=$(grep "^@@FAIL $name: " "$console" | sed "s/^@@FAIL $name: //" || true)
    notes=$(grep "^@@NOTE $name: " "$console" | sed "s/^@@NOTE $name: /    /" || true)
    if [ -n "$reasons" ]; then
        fail "$name ($seconds s)"
        sed 's/^/    /' <<<"$reasons"
    else
        echo "ok: $name ($seconds s)"
    fi
    [ -z "$notes" ] || echo "$notes"
done < <(grep '^@@END ' "$console")
if grep -q '^@@CASE ' "$console"; then
    unfinished=$(comm -23 <(sed -n 's/^@@CASE //p' "$console" | sort) <(sed -n 's/^@@END \([^ ]*\) .*/\1/p' "$console" | sort))
    [ -z "$unfinished" ] || fail "cases that did not end: $unfinished"
fi
booted=$(sed -n 's/^@@READY .* \([0-9.]*\)$/\1/p' "$console")
finished=$(sed -n 's/^@@DONE \([0-9.]*\)$/\1/p' "$console")
echo "$kernel guest ($version): $cases cases; guest booted in ${booted:-?} s, ran them in" \
    "$(awk -v a="${booted:-0}" -v b="${finished:-0}" 'BEGIN { print b - a }') s, ${guest_seconds} s from start to power-off"
if [ "$failures" -ne 0 ]; then
    echo "--- guest console"
    cat "$console"
    exit 1
fi
