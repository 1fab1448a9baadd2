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
# no WARNING, BUG, Oops, hung task ("blocked for more than", after 10 s),
# debug report (KASAN, lockdep, ODEBUG, ...; see gl_kernel_reports) or failed
# freezing, and every rmmod of spidev_sim must return within the bound at
# the top of faults-init.sh. On a kernel with kmemleak (the debug kind) the
# table ends with a kmemleak scan: a leak of spidev_sim's (or of a module
# since unloaded: spidev_sim or its twin) fails the test, others are shown.
#
#   RELEASE        the Debian suite whose current kernel boots (default the
#                  machine's own): bookworm (6.1), bookworm-backports (6.12), ...
#   KIND           stock (default): the release's usual kernel; rt: its PREEMPT_RT
#                  kernel; debug (amd64): the debug kernel of debug-kernel.sh
#                  (KASAN, lockdep, kmemleak)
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
faults=$(grep -v '^@@LEAK ' "$console" |
    grep -E "WARNING|BUG|Oops|Call Trace|$gl_kernel_reports|Freezing of tasks failed|Freezing user space processes failed|Kernel panic" || true)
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
# Kmemleak's findings after the table, one entry per "unreferenced object"
# line: the module's own (named, or a frame in the module area printed as a
# bare address: a module since unloaded, and only spidev_sim and its twin are
# modules here) fail the test.
if grep -q '^@@KMEMLEAK scanned' "$console"; then
    sed -n 's/^@@LEAK //p' "$console" | awk -v ours="$gl_work/leaks-ours" -v others="$gl_work/leaks-others" '
        /^unreferenced object/ { n++ }
        n { entry[n] = entry[n] "    " $0 "\n" }
        END { printf "" > ours; printf "" > others
              for (i = 1; i <= n; i++)
                  if (entry[i] ~ /spidev_sim|spidev_twin|\n *0xffffffff[a-f][0-9a-f]*\n/) printf "%s", entry[i] > ours
                  else printf "%s", entry[i] > others }'
    ours=$(grep -c '^    unreferenced object' "$gl_work/leaks-ours" || true)
    others=$(grep -c '^    unreferenced object' "$gl_work/leaks-others" || true)
    echo "kmemleak after two scans: $ours suspected leaks of spidev_sim, $others elsewhere"
    [ "$ours" -eq 0 ] || { fail "kmemleak: $ours suspected leaks of spidev_sim"; cat "$gl_work/leaks-ours"; }
    [ "$others" -eq 0 ] || { echo "note: kmemleak's other suspects (not the module's: not failing):"; head -n 80 "$gl_work/leaks-others"; }
elif [ "$gl_kind" = debug ]; then
    fail "the debug kernel's kmemleak did not scan ($(grep -m 1 '^@@KMEMLEAK' "$console" || echo 'no answer'))"
fi
# Every rmmod of spidev_sim: "@@RMMOD CASE SECONDS BOUND".
rmmods=$(awk '/^@@RMMOD / { n++; if ($3 > max) max = $3; bound = $4 }
    END { if (n) printf "%d rmmod, the longest %.2f s (bound %s s)", n, max, bound; else print "no rmmod" }' "$console")
echo "$kernel guest ($gl_version): $cases cases, $rmmods; $(gl_times)"
gl_finish
