#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run.sh [--release RELEASE] KERNEL MODULE_SOURCE DACSET ADCREAD SIM_LIBRARY SIM_LAUNCHER [CLIENT]
#
# run.sh [--release RELEASE] --shell KERNEL MODULE_SOURCE DACSET ADCREAD [SCRIPT]
#
# Boots one of Debian's kernels in QEMU with the spidev_sim module (the
# DAC8554 and ADS1158 models behind the kernel's own spidev driver), runs
# every scenario of the table `scenarios` beside this script in the guest,
# runs the same table on the host under the user-space simulator, and
# compares per scenario: standard output, standard error, exit status (or
# signal) and the chips' final state.
#
#   RELEASE        the Debian suite whose current kernel boots: bookworm,
#                  bookworm-backports, trixie, sid, ...; default the machine's own
#   KERNEL         amd64 (qemu-system-x86_64), armhf or armmp (the armmp kernel
#                  on qemu-system-arm -M virt), arm64 (qemu-system-aarch64 -M virt)
#   MODULE_SOURCE  folder of the module (Kbuild), built here for that kernel
#   DACSET ADCREAD the tools; armhf tools also run on the arm64 kernel (compat)
#   SIM_LIBRARY    the LD_PRELOAD simulator built like the tools
#   SIM_LAUNCHER   spidev-sim built like the tools (shows the board's state)
#   CLIENT         spi-client built like the tools (raw spidev requests)
#
# With --shell the guest only loads the module (the nodes /dev/spidev1.3 and
# /dev/spidev3.0 appear, the chips' state is in /sys/bus/platform/devices/
# spidev_sim) and runs SCRIPT with busybox sh, printing its output and ending
# with its exit status, or gives a shell on the console (leave it with exit
# or Ctrl-A X); nothing is compared. --host-root also shares this machine's
# root file system read-only over 9p at /host in the guest (a chroot there
# runs this machine's programs on the guest's kernel).
#
# Cross-built tools run on the host through $SPI_TOOLS_EMULATOR (for example
# "qemu-arm -L /usr/arm-linux-gnueabihf"). $SPI_TOOLS_SCENARIOS picks
# scenarios by an extended regular expression (without blanks) on their
# names; $SPI_TOOLS_KEEP=1 keeps the work folder (console, records). The
# release's package lists, the downloads (kernel, headers, busybox-static),
# the unpacked kernels and the built modules stay in $SPI_TOOLS_KERNEL_CACHE
# (default ~/.cache/spi-converter-tools/kernel). Needs no root and nothing
# installed of the kernel: the headers are unpacked there unless the
# machine has them installed; the compiler they were made for must be here.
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
release='' shell='' script='' host_root=''
while [ $# -gt 0 ]; do
    case $1 in
    --release) release=$2; shift 2 ;;
    --shell) shell=yes; shift ;;
    --host-root) host_root=yes; shift ;;
    *) break ;;
    esac
done
if [ -n "$shell" ]; then
    [ $# -eq 4 ] || [ $# -eq 5 ] || { sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2; }
    [ $# -eq 4 ] || script=$(realpath "$5")
    set -- "$1" "$2" "$3" "$4" "$3" "$3"
fi
[ $# -eq 6 ] || [ $# -eq 7 ] || { sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2; }
kernel=$1
module_source=$(realpath "$2")
dacset=$(realpath "$3")
adcread=$(realpath "$4")
sim_library=$(realpath "$5")
sim_launcher=$(realpath "$6")
tools=("$dacset" "$adcread")
[ $# -lt 7 ] || tools+=("$(realpath "$7")")
for file in "$module_source/Kbuild" "$dacset" "$adcread" "$sim_library" "$sim_launcher" ${script:+"$script"}; do
    [ -e "$file" ] || { echo "FAIL: no $file"; exit 1; }
done
read -r -a emulator <<<"${SPI_TOOLS_EMULATOR:-}"
only=${SPI_TOOLS_SCENARIOS:-.}
guest_timeout=${SPI_TOOLS_GUEST_TIMEOUT:-600}

case $kernel in
amd64)
    arch=amd64 flavour=amd64 tty=ttyS0
    qemu=(qemu-system-x86_64 -accel tcg -m 512M) qemu_pkg=qemu-system-x86 ;;
armhf | armmp)
    arch=armhf flavour=armmp tty=ttyAMA0
    qemu=(qemu-system-arm -M virt -cpu cortex-a15 -m 512M) qemu_pkg=qemu-system-arm ;;
arm64)
    arch=arm64 flavour=arm64 tty=ttyAMA0
    qemu=(qemu-system-aarch64 -M virt -cpu cortex-a57 -m 512M) qemu_pkg=qemu-system-arm ;;
*) echo "unknown kernel $kernel (amd64, armhf or arm64)"; exit 2 ;;
esac
host_arch=$(dpkg --print-architecture)

# --- What the test needs ----------------------------------------------------

need_command "${qemu[0]}" "$qemu_pkg"
need_command cpio cpio
need_command gzip gzip
need_command make make
need_command readelf binutils
need_command apt-get apt
[ -z "$host_root" ] || need_command modinfo kmod
[ ${#emulator[@]} -eq 0 ] || need_command "${emulator[0]}" qemu-user
[ -n "$release" ] || release=$(dk_host_release)
[ -n "$release" ] || skip "cannot tell this machine's Debian release: give --release"
mkdir -p "$dk_cache"
# One run at a time fetches, unpacks and builds in the cache.
exec 9>"$dk_cache/.lock"
flock 9
dk_lists "$release"
dk_resolve "$flavour" "$arch" || skip "$release has no $flavour kernel for $arch"
# The compiler the headers were made for (their kbuild programs also run
# here: a newer release's kernel is tested in a chroot of that release).
command -v "$dk_gcc" >/dev/null ||
    skip "$release's kernel headers need $dk_gcc (apt-get install $dk_gcc_pkg; or run in a $release chroot)"

# --- Packages --------------------------------------------------------------

dk_headers
version=$dk_version
if grep -q '^CONFIG_DEBUG_INFO_BTF_MODULES=y' "$dk_headers_dir/.config"; then need_command pahole dwarves; fi
IFS=: read -r decompress decompress_pkg magic <<<"$(dk_decompressor)"
[ "$kernel" != amd64 ] || need_command "${decompress%% *}" "$decompress_pkg"
dk_kernel
guest_busybox=$(dk_busybox "$arch")
host_busybox=$(dk_busybox "$host_arch")

# The amd64 guest boots the kernel's ELF image by PVH.
boot_image=$dk_vmlinuz
if [ "$kernel" = amd64 ]; then
    dk_vmlinux "$decompress" "$magic" || exit 1
    boot_image=$dk_vmlinux
fi

# --- Module -----------------------------------------------------------------

work=$(mktemp -d)
if [ -n "${SPI_TOOLS_KEEP:-}" ]; then echo "work folder kept: $work"; else trap 'rm -rf "$work"' EXIT; fi

# Built once per kernel and module source.
dk_module "$module_source" "$work/src" "${dk_cross[@]}" || exit 1
module=$dk_module

flock -u 9

# --- Initramfs ---------------------------------------------------------------

root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules}
cp "$guest_busybox" "$root/bin/busybox"
cp "${tools[@]}" "$root/bin/"
cp "$module" "$root/lib/modules/"
cp "$here/scenarios" "$here/scenario.sh" "$root/"
cp "$here/init.sh" "$root/init"
[ -z "$script" ] || cp "$script" "$root/script"
chmod +x "$root/init"

# The tools' loader and libraries, from the sysroot of their architecture.
case $(LC_ALL=C readelf -h "$dacset" | sed -n 's/^ *Machine: *//p') in
*X86-64*) sysroot=/ triplet=x86_64-linux-gnu ;;
ARM) sysroot=/usr/arm-linux-gnueabihf triplet=arm-linux-gnueabihf ;;
AArch64) sysroot=/usr/aarch64-linux-gnu triplet=aarch64-linux-gnu ;;
*) echo "unknown architecture of $dacset"; exit 1 ;;
esac
case $arch/$triplet in
amd64/x86_64-linux-gnu | armhf/arm-linux-gnueabihf | arm64/arm-linux-gnueabihf | arm64/aarch64-linux-gnu) ;;
*) echo "the $arch kernel cannot run $triplet programs"; exit 1 ;;
esac
libdir=$sysroot/lib
[ "$sysroot" = / ] && libdir=/lib/$triplet
for tool in "${tools[@]}"; do
    interpreter=$(LC_ALL=C readelf -l "$tool" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
    if [ -n "$interpreter" ]; then
        mkdir -p "$root$(dirname "$interpreter")"
        cp -L "$libdir/$(basename "$interpreter")" "$root$interpreter"
    fi
    for needed in $(LC_ALL=C readelf -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        mkdir -p "$root/lib/$triplet"
        cp -L "$libdir/$needed" "$root/lib/$triplet/"
    done
done
# The 9p file system over virtio and what it needs, in load order.
if [ -n "$host_root" ]; then
    mkdir -p "$root/lib/modules/host"
    add_module() {   # add_module NAME: its dependencies first, then itself
        local file dep
        [ -e "$root/lib/modules/host/$1.ko" ] && return 0
        file=$(find "$dk_modules_dir/kernel" -name "$1.ko*" -o -name "$(tr _ - <<<"$1").ko*" | head -n 1)
        if [ -z "$file" ]; then
            # Built in (7.x ships no modules.builtin: taken as built in;
            # the guest's mount of the share tells otherwise).
            [ -e "$dk_modules_dir/modules.builtin" ] || return 0
            grep -q "/$1.ko" "$dk_modules_dir/modules.builtin" && return 0
            echo "no module $1 in $dk_image_pkg"; exit 1
        fi
        for dep in $(modinfo -F depends "$file" | tr , ' '); do add_module "$dep"; done
        case $file in
        *.xz) xz -dc "$file" ;;
        *.zst) zstd -dc "$file" ;;
        *) cat "$file" ;;
        esac >"$root/lib/modules/host/$1.ko"
        echo "$1" >>"$root/lib/modules/host/order"
    }
    for name in virtio_pci 9pnet_virtio 9p; do add_module "$name"; done
    qemu+=(-virtfs "local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap")
fi
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"

# --- Shell ------------------------------------------------------------------

if [ -n "$shell" ]; then
    if [ -z "$script" ]; then
        echo "booting $version ($release) with spidev_sim and the tools; leave with exit or Ctrl-A X"
        "${qemu[@]}" -display none -monitor none -serial mon:stdio -no-reboot \
            -kernel "$boot_image" -initrd "$work/initrd.gz" \
            -append "console=$tty rdinit=/init panic=-1 quiet loglevel=1 shell=interactive"
        exit 0
    fi
    timeout "$guest_timeout" "${qemu[@]}" -display none -monitor none -serial stdio -no-reboot \
        -kernel "$boot_image" -initrd "$work/initrd.gz" \
        -append "console=$tty rdinit=/init panic=-1 quiet loglevel=1 shell=script" \
        </dev/null 2>&1 | tr -d '\r' >"$work/console.txt" || true
    # The script's output, between the guest's markers.
    sed -n '/^@@SCRIPT$/,/^@@EXIT /{/^@@SCRIPT$/d;/^@@EXIT /d;p}' "$work/console.txt"
    status=$(sed -n 's/^@@EXIT \([0-9]*\)$/\1/p' "$work/console.txt")
    [ -n "$status" ] || { echo "the guest did not finish the script; its console:"; cat "$work/console.txt"; exit 1; }
    exit "$status"
fi

# --- Guest ------------------------------------------------------------------

console=$work/console.txt
started=$SECONDS
timeout "$guest_timeout" "${qemu[@]}" -display none -monitor none -serial stdio -no-reboot \
    -kernel "$boot_image" -initrd "$work/initrd.gz" \
    -append "console=$tty rdinit=/init panic=-1 quiet loglevel=1 scenarios=$only" \
    </dev/null 2>&1 | tr -d '\r' >"$console" || true
guest_seconds=$((SECONDS - started))

# --- Host -------------------------------------------------------------------

# The tools on the host under the user-space simulator, named as in the guest.
hostbin=$work/hostbin
mkdir -p "$hostbin"
[ ${#emulator[@]} -eq 0 ] || emulator[0]=$(command -v "${emulator[0]}")
for tool in "${tools[@]}"; do
    name=$(basename "$tool")
    if [ ${#emulator[@]} -eq 0 ]; then
        printf '#!/bin/bash\nLD_PRELOAD=%q exec -a %s %q "$@"\n' "$sim_library" "$name" "$tool" >"$hostbin/$name"
    else
        printf '#!/bin/bash\nexec %s -E LD_PRELOAD=%q -0 %s %q "$@"\n' "${emulator[*]}" "$sim_library" "$name" "$tool" >"$hostbin/$name"
    fi
    chmod +x "$hostbin/$name"
done
# The same busybox shell and applets as in the guest, and nothing else.
for applet in sh timeout base64 grep tr sed cat rm echo sleep printf; do
    ln -s "$host_busybox" "$hostbin/$applet"
done
mkdir -p "$work/host"
started=$SECONDS
env -i PATH="$hostbin" HOST_WORK="$work/host" HOST_STATE="$here/host-state.sh" SIM_LAUNCHER="$sim_launcher" \
    SPI_TOOLS_EMULATOR="${SPI_TOOLS_EMULATOR:-}" \
    "$host_busybox" sh -c '. "$1"; run_table host "$2" "$3"' run "$here/scenario.sh" "$here/scenarios" "$only" \
    >"$work/host.txt" 2>&1
host_seconds=$((SECONDS - started))

# --- Comparison ----------------------------------------------------------------

# records FILE DIR: one folder per scenario with out, err, status and state.
# The shell's own "Aborted" report of a program killed by SIGABRT is not the
# program's output: one such line at the end of stderr is dropped; so is the
# report of qemu-user that runs cross-built tools on the host ("qemu: uncaught
# target signal 6 (Aborted) - core dumped").
records() {
    mkdir -p "$2"
    awk -v dir="$2" '
        /^@@CASE / { cur = dir "/" $2; system("mkdir -p " cur); part = ""; next }
        cur == "" { next }
        /^@@OUT$/ { part = "out.b64"; printf "" > (cur "/" part); next }
        /^@@ERR$/ { part = "err.b64"; printf "" > (cur "/" part); next }
        /^@@STATUS / { print $2 > (cur "/status"); part = ""; next }
        /^@@STATE / { print $2, $3, $4 > (cur "/state.raw"); next }
        /^@@END$/ { cur = ""; part = ""; next }
        part != "" { print > (cur "/" part) }' "$1"
    local case
    for case in "$2"/*; do
        [ -d "$case" ] || continue
        base64 -d "$case/out.b64" >"$case/out" 2>/dev/null || echo "(undecodable)" >"$case/out"
        base64 -d "$case/err.b64" 2>/dev/null | sed '${/^Aborted$/d}' |
            sed -E '${/^qemu: uncaught target signal [0-9]+ \(.*\) - core dumped$/d}' >"$case/err" || true
        # A chip never sent a transfer (or never opened) holds what it was
        # set up with: only its transfer count is compared then. A value
        # the guest could not read stays visible as such.
        touch "$case/state.raw"
        awk '{ v[$1, $2] = NF > 2 ? $3 : "(unreadable)"; names[$1] = names[$1] " " $2 }
            END { order[1] = "dac"; order[2] = "adc"
                  for (c = 1; c <= 2; c++) { chip = order[c]
                    if (!((chip, "transfers") in v) || v[chip, "transfers"] == "0") { print chip, "transfers", 0; continue }
                    k = split(substr(names[chip], 2), f, " ")
                    for (i = 1; i <= k; i++) print chip, f[i], v[chip, f[i]] } }' "$case/state.raw" >"$case/state"
    done
}
records "$console" "$work/guest" &
guest_records=$!
records "$work/host.txt" "$work/hostrec"
wait "$guest_records"

failures=0 differences=0 cases=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
grep -q '^@@READY ' "$console" || fail "the guest did not start its scenarios"
grep -q '^@@DONE ' "$console" || fail "the guest did not finish its scenarios"
if grep -q '^@@KERNEL' "$console"; then fail "the guest kernel logged: $(grep '^@@KERNEL' "$console" | head -n 5)"; fi
if grep -q '^@@SETUP' "$console"; then fail "guest set-up: $(grep '^@@SETUP' "$console" | sort -u | tr '\n' ';')"; fi

while IFS='|' read -r name mark _; do
    read -r name <<<"$name"
    read -r mark <<<"$mark"
    case $name in '' | '#'*) continue ;; esac
    [[ $name =~ $only ]] || continue
    cases=$((cases + 1))
    g=$work/guest/$name h=$work/hostrec/$name
    [ -f "$g/status" ] || { fail "$name: no record from the guest"; continue; }
    [ -f "$h/status" ] || { fail "$name: no record from the host"; continue; }
    same=yes
    if [ "$mark" = timed ]; then
        # Ended by the tool's time bound: how many polls fit in it depends
        # on the machine, on both sides.
        sed -Ei 's/^(dac|adc) transfers [1-9][0-9]*$/\1 transfers (some)/' "$g/state" "$h/state"
    fi
    for part in out err status state; do
        cmp -s "$g/$part" "$h/$part" && continue
        if [ "$part" = err ] && [ "$mark" = fault ]; then
            echo "note: $name: stderr differs where the host injects the fault the guest's driver raises (allowed)"
            diff -u --label guest --label host "$g/$part" "$h/$part" | sed 's/^/    /' || true
            continue
        fi
        same=no
        differences=$((differences + 1))
        fail "$name: $part differs between the guest (kernel) and the host (user-space simulator)"
        diff -u --label "guest $part" --label "host $part" "$g/$part" "$h/$part" | cat -A | sed 's/^/    /' || true
    done
    [ $same = no ] || echo "ok: $name (status $(cat "$g/status"))"
done <"$here/scenarios"

booted=$(sed -n 's/^@@READY .* \([0-9.]*\)$/\1/p' "$console")
finished=$(sed -n 's/^@@DONE \([0-9.]*\)$/\1/p' "$console")
echo "$arch guest ($version from $release, $triplet tools): $cases scenarios, $differences differences;" \
    "guest booted in ${booted:-?} s, ran the scenarios in $(awk -v a="${booted:-0}" -v b="${finished:-0}" 'BEGIN { print b - a }') s," \
    "${guest_seconds} s from start to power-off; host ran them in ${host_seconds} s"
if [ "$failures" -ne 0 ]; then
    echo "--- guest console"
    cat "$console"
    exit 1
fi
[ "$cases" -gt 0 ] || { echo "no scenario matches $only"; exit 1; }
