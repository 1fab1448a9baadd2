#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# clients.sh [--release RELEASE] MODULE_SOURCE SIM_LAUNCHER
# clients.sh --host-release
#
# Debian's own spidev clients, python3-spidev, python3-periphery and
# spi-tools (spi-config, spi-pipe), on both simulators: every scenario of
# the table `clients` beside this script runs in an amd64 guest booting
# Debian's kernel with the spidev_sim module (the DAC8554 and ADS1158 behind
# the kernel's own spidev driver), where this machine's root is shared
# read-only over 9p and the clients run in a chroot of it, and on the host
# under the user-space simulator's launcher with a kept board (--state).
# Per scenario the printed results (each call's value or errno name),
# stderr, exit status and the chips' final state must be the same.
#
#   RELEASE        the Debian suite whose current kernel boots (default the
#                  machine's own): bookworm (6.1), bookworm-backports (6.12), ...
#   MODULE_SOURCE  folder of the module (Kbuild), built here for that kernel
#   SIM_LAUNCHER   spidev-sim, native to this machine
#
# $SPI_TOOLS_SCENARIOS picks scenarios by an extended regular expression on
# their names; $SPI_TOOLS_KEEP=1 keeps the work folder (console, records).
# Downloads and builds stay in $SPI_TOOLS_KERNEL_CACHE (see run.sh).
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
module_source=$(realpath "$1")
sim_launcher=$(realpath "$2")
for file in "$module_source/Kbuild" "$sim_launcher"; do
    [ -e "$file" ] || { echo "FAIL: no $file"; exit 1; }
done
only=${SPI_TOOLS_SCENARIOS:-.}
guest_timeout=${SPI_TOOLS_GUEST_TIMEOUT:-600}
python=/usr/bin/python3

# --- What the test needs ----------------------------------------------------

[ "$(dpkg --print-architecture)" = amd64 ] || skip "the clients' guest shares this machine's root: amd64 machines only"
need_command qemu-system-x86_64 qemu-system-x86
need_command cpio cpio
need_command gzip gzip
need_command make make
need_command modinfo kmod
need_command apt-get apt
need_command "$python" python3
if ! "$python" -c 'import spidev, periphery' 2>/dev/null || [ ! -x /usr/bin/spi-config ] || [ ! -x /usr/bin/spi-pipe ]; then
    skip "needs the clients (apt-get install python3-spidev python3-periphery spi-tools)"
fi
[ -n "$release" ] || release=$(dk_host_release)
[ -n "$release" ] || skip "cannot tell this machine's Debian release: give --release"
mkdir -p "$dk_cache"
exec 9>"$dk_cache/.lock"
flock 9
dk_lists "$release"
dk_resolve amd64 amd64 || skip "$release has no amd64 kernel"
need_command "$dk_gcc" "$dk_gcc_pkg"

# --- Kernel and module (as run.sh makes them, sharing its cache) ----------------

dk_headers
version=$dk_version
if grep -q '^CONFIG_DEBUG_INFO_BTF_MODULES=y' "$dk_headers_dir/.config"; then need_command pahole dwarves; fi
IFS=: read -r decompress decompress_pkg magic <<<"$(dk_decompressor)"
need_command "${decompress%% *}" "$decompress_pkg"
dk_kernel
busybox=$(dk_busybox amd64)

dk_vmlinux "$decompress" "$magic" || exit 1
boot_image=$dk_vmlinux

work=$(mktemp -d)
if [ -n "${SPI_TOOLS_KEEP:-}" ]; then echo "work folder kept: $work"; else trap 'rm -rf "$work"' EXIT; fi

dk_module "$module_source" "$work/src" || exit 1
module=$dk_module
flock -u 9

# --- Initramfs ---------------------------------------------------------------

root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,tmp,host,lib/modules/share}
cp "$busybox" "$root/bin/busybox"
cp "$module" "$root/lib/modules/"
cp "$here/clients" "$here/scenario.sh" "$root/"
cp "$here/clients-init.sh" "$root/init"
chmod +x "$root/init"

# The 9p share and the virtio PCI transport, each after what it depends on,
# from the kernel's own modules (uncompressed here: busybox insmod).
declare -A module_file=() loaded=()
while IFS= read -r file; do
    name=$(basename "$file")
    name=${name%%.ko*}
    module_file[${name//-/_}]=$file
done < <(find "$dk_modules_dir/kernel" -name '*.ko*')
order=()
add_module() {
    local name=${1//-/_} dep
    [ -z "${loaded[$name]:-}" ] || return 0
    [ -n "${module_file[$name]:-}" ] || return 0   # built in
    loaded[$name]=1
    for dep in $(modinfo -F depends "${module_file[$name]}" | tr , ' '); do add_module "$dep"; done
    order+=("$name")
}
for name in virtio_pci 9pnet_virtio 9p; do add_module "$name"; done
n=10
for name in "${order[@]}"; do
    file=${module_file[$name]}
    case $file in
    *.ko) cp "$file" "$root/lib/modules/share/$n-$name.ko" ;;
    *.ko.xz) xz -dc "$file" >"$root/lib/modules/share/$n-$name.ko" ;;
    *.ko.zst) zstd -qdc "$file" >"$root/lib/modules/share/$n-$name.ko" ;;
    *.ko.gz) gzip -dc "$file" >"$root/lib/modules/share/$n-$name.ko" ;;
    esac
    n=$((n + 1))
done

# The clients, run in the chroot of this machine's root with a clean environment.
client_env="/usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8"
printf '#!/bin/sh\nexec chroot /host %s %s -I -B %q "$@"\n' "$client_env" "$python" "$here/clients.py" >"$root/bin/py"
for tool in spi-config spi-pipe; do
    printf '#!/bin/sh\nexec chroot /host %s /usr/bin/%s "$@"\n' "$client_env" "$tool" >"$root/bin/$tool"
done
chmod +x "$root/bin/py" "$root/bin/spi-config" "$root/bin/spi-pipe"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"

# --- Guest ------------------------------------------------------------------

console=$work/console.txt
started=$SECONDS
timeout "$guest_timeout" qemu-system-x86_64 -accel tcg -m 768M -display none -monitor none -serial stdio -no-reboot \
    -kernel "$boot_image" -initrd "$work/initrd.gz" \
    -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
    -append "console=ttyS0 rdinit=/init panic=-1 oops=panic quiet loglevel=1 scenarios=$only" \
    </dev/null 2>&1 | tr -d '\r' >"$console" || true
guest_seconds=$((SECONDS - started))

# --- Host -------------------------------------------------------------------

# The clients under the launcher with the scenario's board kept in its
# state file; the launcher's board summary (its own stderr) is left out,
# the client's stderr kept. The board is set up once, as the guest's is
# before the command: later runs of the scenario find it in the state file
# (naming the inputs, scan or wait again would restart the conversions).
hostbin=$work/hostbin
mkdir -p "$hostbin"
host_busybox=$hostbin/busybox
cp "$busybox" "$host_busybox"
launch() {   # launch NAME COMMAND...
    local name=$1
    shift
    # shellcheck disable=SC2016
    printf '#!%s sh\n[ ! -s "$SPIDEV_SIM_STATE" ] || unset SPIDEV_SIM_ADC_INPUTS SPIDEV_SIM_ADC_SCAN SPIDEV_SIM_ADC_WAIT\nexec 8>&2 2>/dev/null\nexec %q --state "$SPIDEV_SIM_STATE" -- %q sh -c %q sh %s "$@"\n' \
        "$host_busybox" "$sim_launcher" "$host_busybox" 'exec "$@" 2>&8 8>&-' "$*" >"$hostbin/$name"
    chmod +x "$hostbin/$name"
}
launch py "$python" -I -B "$(printf %q "$here/clients.py")"
launch spi-config /usr/bin/spi-config
launch spi-pipe /usr/bin/spi-pipe
for applet in sh timeout base64 grep tr sed cat rm echo sleep printf head wc od; do
    ln -s busybox "$hostbin/$applet"
done
mkdir -p "$work/host"
started=$SECONDS
# shellcheck disable=SC2016 # expanded by the shell it starts
env -i PATH="$hostbin" HOST_WORK="$work/host" HOST_STATE="$here/host-state.sh" SIM_LAUNCHER="$sim_launcher" \
    LC_ALL=C.UTF-8 "$host_busybox" sh -c '. "$1"; run_table host "$2" "$3"' run "$here/scenario.sh" "$here/clients" "$only" \
    >"$work/host.txt" 2>&1
host_seconds=$((SECONDS - started))

# --- Comparison ----------------------------------------------------------------

# records FILE DIR: one folder per scenario with out, err, status and state
# (a chip never sent a transfer: only its count).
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
        base64 -d "$case/err.b64" >"$case/err" 2>/dev/null || echo "(undecodable)" >"$case/err"
        touch "$case/state.raw"
        awk '{ v[$1, $2] = NF > 2 ? $3 : "(unreadable)"; names[$1] = names[$1] " " $2 }
            END { order[1] = "dac"; order[2] = "adc"
                  for (c = 1; c <= 2; c++) { chip = order[c]
                    if (!((chip, "transfers") in v) || v[chip, "transfers"] == "0") { print chip, "transfers", 0; continue }
                    k = split(substr(names[chip], 2), f, " ")
                    for (i = 1; i <= k; i++) print chip, f[i], v[chip, f[i]] } }' "$case/state.raw" >"$case/state"
    done
}
records "$console" "$work/guest"
records "$work/host.txt" "$work/hostrec"

failures=0 differences=0 cases=0 calls=0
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
    # A scenario that printed nothing proves nothing.
    [ -s "$h/out" ] || [ -s "$h/err" ] || fail "$name: printed nothing on the host"
    calls=$((calls + $(wc -l <"$h/out")))
    same=yes
    for part in out err status state; do
        cmp -s "$g/$part" "$h/$part" && continue
        same=no
        differences=$((differences + 1))
        fail "$name: $part differs between the guest (kernel) and the host (user-space simulator)"
        diff -u --label "guest $part" --label "host $part" "$g/$part" "$h/$part" | cat -A | sed 's/^/    /' || true
    done
    [ $same = no ] || echo "ok: $name (status $(cat "$g/status"), $(wc -l <"$h/out") lines)"
done <"$here/clients"

booted=$(sed -n 's/^@@READY .* \([0-9.]*\)$/\1/p' "$console")
finished=$(sed -n 's/^@@DONE \([0-9.]*\)$/\1/p' "$console")
echo "amd64 guest ($version from $release): $cases scenarios ($calls result lines), $differences differences;" \
    "guest booted in ${booted:-?} s, ran the scenarios in $(awk -v a="${booted:-0}" -v b="${finished:-0}" 'BEGIN { print b - a }') s," \
    "${guest_seconds} s from start to power-off; host ran them in ${host_seconds} s"
if [ "$failures" -ne 0 ]; then
    echo "--- guest console"
    awk '!/^[A-Za-z0-9+\/=]*$/ && n++ < 300' "$console"
    exit 1
fi
[ "$cases" -gt 0 ] || { echo "no scenario matches $only"; exit 1; }
