#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run.sh [--release RELEASE] [--kind KIND] KERNEL MODULE_SOURCE DACSET ADCREAD SIM_LIBRARY SIM_LAUNCHER [CLIENT]
#
# run.sh [--release RELEASE] [--kind KIND] --shell [--host-root] KERNEL MODULE_SOURCE DACSET ADCREAD [SCRIPT]
# run.sh --host-release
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
#   KIND           stock (default): the release's usual kernel; rt: its PREEMPT_RT
#                  kernel (amd64 and arm64: linux-image-rt-amd64, linux-image-rt-arm64);
#                  debug (amd64): the debug kernel of debug-kernel.sh (KASAN,
#                  lockdep, object debugging, kmemleak), built once from linux-source-6.12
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
# root file system read-only over 9p at /host in the guest, ready for a
# chroot that runs this machine's programs on the guest's kernel: the
# guest's /dev, /proc and /sys inside, its own tmpfs on /tmp and /run, the
# checkout and the tools' folders visible wherever they are (/tmp included).
# --host-release prints the machine's own Debian release.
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
# shellcheck source=tests/kernel-model/guest-lib.sh
. "$(dirname "$0")/guest-lib.sh"
gl_options "shell host-root" "4 5 6 7" "$@"
set -- "${gl_args[@]}"
script=''
if [ -n "${gl_flag[shell]:-}" ]; then
    [ $# -eq 4 ] || [ $# -eq 5 ] || gl_usage
    [ $# -eq 4 ] || script=$(realpath "$5")
    set -- "$1" "$2" "$3" "$4" "$3" "$3"
fi
[ $# -eq 6 ] || [ $# -eq 7 ] || gl_usage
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
[ ${#emulator[@]} -eq 0 ] || need_command "${emulator[0]}" qemu-user

# --- Guest ------------------------------------------------------------------

gl_prepare "$kernel"
gl_module "$module_source"
gl_unlock
gl_add_programs "${tools[@]}"
gl_files "$gl_here/init.sh" "$gl_here/scenarios" "$gl_here/scenario.sh"
[ -z "$script" ] || cp "$script" "$gl_root/script"
[ -z "${gl_flag[host-root]:-}" ] || gl_share_host "$(dirname "$dacset")" "$(dirname "$adcread")"

if [ -n "${gl_flag[shell]:-}" ]; then
    if [ -z "$script" ]; then
        gl_console_shell shell=interactive
        exit 0
    fi
    gl_boot shell=script
    # The script's output, between the guest's markers.
    sed -n '/^@@SCRIPT$/,/^@@EXIT /{/^@@SCRIPT$/d;/^@@EXIT /d;p}' "$gl_console"
    status=$(sed -n 's/^@@EXIT \([0-9]*\)$/\1/p' "$gl_console")
    [ -n "$status" ] || { echo "the guest did not finish the script; its console:"; cat "$gl_console"; exit 1; }
    exit "$status"
fi

gl_boot "scenarios=$gl_only"

# --- Host -------------------------------------------------------------------

# The tools on the host under the user-space simulator, named as in the guest.
[ ${#emulator[@]} -eq 0 ] || emulator[0]=$(command -v "${emulator[0]}")
for tool in "${tools[@]}"; do
    name=$(basename "$tool")
    if [ ${#emulator[@]} -eq 0 ]; then
        printf '#!/bin/bash\nLD_PRELOAD=%q exec -a %s %q "$@"\n' "$sim_library" "$name" "$tool" >"$gl_hostbin/$name"
    else
        printf '#!/bin/bash\nexec %s -E LD_PRELOAD=%q -0 %s %q "$@"\n' "${emulator[*]}" "$sim_library" "$name" "$tool" >"$gl_hostbin/$name"
    fi
    chmod +x "$gl_hostbin/$name"
done
gl_host_table "$gl_here/scenarios" SIM_LAUNCHER="$sim_launcher" SPI_TOOLS_EMULATOR="${SPI_TOOLS_EMULATOR:-}"

# --- Comparison ----------------------------------------------------------------

gl_check_console
gl_compare "$gl_here/scenarios"
echo "$gl_arch guest ($gl_version from $gl_release, $gl_triplet tools): $gl_cases scenarios, $gl_differences differences;" \
    "$(gl_times); host ran them in $gl_host_seconds s"
gl_finish
