#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# faults.sh [--release RELEASE] [--kind KIND] KERNEL MODULE_SOURCE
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
# or failed freezing, and every rmmod of spidev_sim must return within the
# bound at the top of faults-init.sh.
#
#   RELEASE        the Debian suite whose current kernel boots (default the
#                  machine's own): bookworm (6.1), bookworm-backports (6.12), ...
#   KIND           stock (default): the release's usual kernel; rt: its PREEMPT_RT
#                  kernel
#   KERNEL         amd64 or arm64 (the guest's test program is built static with
#                  this machine's gcc, or aarch64-linux-gnu-gcc for arm64: amd64
#                  machines only)
#   MODULE_SOURCE  folder of the module (Kbuild), built here for that kernel,
#                  and once more as "spidev_twin" (another controller to
#                  collide with)
#
# Downloads and builds stay in $SPI_TOOLS_KERNEL_CACHE (see run.sh);
# $SPI_TOOLS_KEEP=1 keeps the work folder (console).
set -euo pipefail
# shellcheck source=tests/kernel-model/guest-lib.sh
. "$(dirname "$0")/guest-lib.sh"
gl_options "" "2" "$@"
set -- "${gl_args[@]}"
[ "$(dpkg --print-architecture)" = amd64 ] || skip "the guest's test program is built by an amd64 machine's compilers"
case $1 in
amd64)
    cc=gcc
    need_command gcc gcc
    need_path /usr/include/linux/spi/spidev.h linux-libc-dev ;;
arm64)
    cc=aarch64-linux-gnu-gcc
    need_command aarch64-linux-gnu-gcc gcc-aarch64-linux-gnu
    need_path /usr/aarch64-linux-gnu/lib/libc.a libc6-dev-arm64-cross
    need_path /usr/aarch64-linux-gnu/include/linux/spi/spidev.h linux-libc-dev-arm64-cross ;;
*) echo "the fault table runs on the amd64 and arm64 kernels only"; exit 2 ;;
esac
kernel=$1
module_source=$(realpath "$2")

# --- Guest: spidev_sim, its twin under another name, the probe ----------------

gl_prepare "$kernel"
gl_module "$module_source"
gl_module "$module_source" spidev_twin
gl_unlock
"$cc" -static -O2 -Wall -Wextra -Werror -o "$gl_root/bin/fault-probe" "$gl_here/fault-probe.c"
gl_files "$gl_here/faults-init.sh"
# shellcheck disable=SC2119 # nothing on the kernel command line
gl_boot

# --- Verdict ------------------------------------------------------------------

console=$gl_console
gl_check_console
# The kernel's log during the cases (lines "@@K CASE ...", printed by the
# guest) and the console itself.
faults=$(grep -E -e 'WARNING|BUG|Oops|Call Trace|blocked for more than|Freezing of tasks failed|Freezing user space processes failed|Kernel panic' \
    -e 'scheduling while atomic' \
    -e 'sleeping function called from invalid context' \
    -e 'RT throttling activated' \
    -e 'NOHZ tick-stop error' \
    -e 'huh, entered softirq' \
    "$console" || true)
[ -z "$faults" ] || fail "the kernel logged: $(head -n 5 <<<"$faults")"
cases=$(grep -c '^@@CASE ' "$console" || true)
table=$(grep -c '^begin ' "$gl_here/faults-init.sh")
[ "$cases" -eq "$table" ] || fail "$cases of the $table cases ran"
while read -r _ name seconds; do
    reasons=$(grep "^@@FAIL $name: " "$console" | sed "s/^@@FAIL $name: //" || true)
    notes=$(grep "^@@NOTE $name: " "$console" | sed "s/^@@NOTE $name: /    /" || true)
    unloads=$(awk -v c="$name" '$1 == "@@RMMOD" && $2 == c { printf " %s", $3 }' "$console")
    if [ -n "$reasons" ]; then
        fail "$name ($seconds s; rmmod${unloads} s)"
        awk '{ print "    " $0 }' <<<"$reasons"
    else
        echo "ok: $name ($seconds s; rmmod${unloads} s)"
    fi
    [ -z "$notes" ] || echo "$notes"
done < <(grep '^@@END ' "$console")
if grep -q '^@@CASE ' "$console"; then
    unfinished=$(comm -23 <(sed -n 's/^@@CASE //p' "$console" | sort) <(sed -n 's/^@@END \([^ ]*\) .*/\1/p' "$console" | sort))
    [ -z "$unfinished" ] || fail "cases that did not end: $unfinished"
fi
# Every rmmod of spidev_sim: "@@RMMOD CASE SECONDS BOUND".
rmmods=$(awk '/^@@RMMOD / { n++; if ($3 > max) max = $3; bound = $4 }
    END { if (n) printf "%d rmmod, the longest %.2f s (bound %s s)", n, max, bound; else print "no rmmod" }' "$console")
echo "$kernel guest ($gl_version): $cases cases, $rmmods; $(gl_times)"
gl_finish
