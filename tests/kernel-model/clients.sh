#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# clients.sh [--release RELEASE] [--kind KIND] MODULE_SOURCE SIM_LAUNCHER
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
#   KIND           stock (default): Debian's kernel of RELEASE; debug: the
#                  debug kernel of debug-kernel.sh (KASAN, lockdep, kmemleak)
#   MODULE_SOURCE  folder of the module (Kbuild), built here for that kernel
#   SIM_LAUNCHER   spidev-sim, native to this machine
#
# The checkout (clients.py) is seen in the guest wherever it is, /tmp
# included. $SPI_TOOLS_SCENARIOS picks scenarios by an extended
# regular expression on their names; $SPI_TOOLS_KEEP=1 keeps the work folder
# (console, records). Downloads and builds stay in $SPI_TOOLS_KERNEL_CACHE
# (see run.sh).
set -euo pipefail
# shellcheck source=tests/kernel-model/guest-lib.sh
. "$(dirname "$0")/guest-lib.sh"
gl_options "" "2" "$@"
set -- "${gl_args[@]}"
module_source=$(realpath "$1")
sim_launcher=$(realpath "$2")
for file in "$module_source/Kbuild" "$sim_launcher"; do
    [ -e "$file" ] || { echo "FAIL: no $file"; exit 1; }
done
python=/usr/bin/python3

[ "$(dpkg --print-architecture)" = amd64 ] || skip "the clients' guest shares this machine's root: amd64 machines only"
need_command "$python" python3
if ! "$python" -c 'import spidev, periphery' 2>/dev/null || [ ! -x /usr/bin/spi-config ] || [ ! -x /usr/bin/spi-pipe ]; then
    skip "needs the clients (apt-get install python3-spidev python3-periphery spi-tools)"
fi

# --- Guest ------------------------------------------------------------------

gl_memory=768M
gl_prepare amd64
gl_module "$module_source"
gl_unlock
gl_files "$gl_here/clients-init.sh" "$gl_here/clients" "$gl_here/scenario.sh"
# shellcheck disable=SC2119 # the checkout alone
gl_share_host
# The clients, run in the chroot of this machine's root with a clean environment.
client_env="/usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8"
printf '#!/bin/sh\nexec chroot /host %s %s -I -B %q "$@"\n' "$client_env" "$python" "$gl_here/clients.py" >"$gl_root/bin/py"
for tool in spi-config spi-pipe; do
    printf '#!/bin/sh\nexec chroot /host %s /usr/bin/%s "$@"\n' "$client_env" "$tool" >"$gl_root/bin/$tool"
done
chmod +x "$gl_root/bin/py" "$gl_root/bin/spi-config" "$gl_root/bin/spi-pipe"
gl_boot oops=panic "scenarios=$gl_only"

# --- Host -------------------------------------------------------------------

# The clients under the launcher with the scenario's board kept in its
# state file; the launcher's board summary (its own stderr) is left out,
# the client's stderr kept. The board is set up once, as the guest's is
# before the command: later runs of the scenario find it in the state file
# (naming the inputs, scan or wait again would restart the conversions).
launch() {   # launch NAME COMMAND...
    local name=$1
    shift
    # shellcheck disable=SC2016
    printf '#!%s sh\n[ ! -s "$SPIDEV_SIM_STATE" ] || unset SPIDEV_SIM_ADC_INPUTS SPIDEV_SIM_ADC_SCAN SPIDEV_SIM_ADC_WAIT\nexec 8>&2 2>/dev/null\nexec %q --state "$SPIDEV_SIM_STATE" -- %q sh -c %q sh %s "$@"\n' \
        "$gl_host_busybox" "$sim_launcher" "$gl_host_busybox" 'exec "$@" 2>&8 8>&-' "$*" >"$gl_hostbin/$name"
    chmod +x "$gl_hostbin/$name"
}
launch py "$python" -I -B "$(printf %q "$gl_here/clients.py")"
launch spi-config /usr/bin/spi-config
launch spi-pipe /usr/bin/spi-pipe
gl_host_table "$gl_here/clients" SIM_LAUNCHER="$sim_launcher" LC_ALL=C.UTF-8

# --- Comparison ----------------------------------------------------------------

gl_check_console
gl_compare "$gl_here/clients"
# The register-level scenarios check what the datasheets fix themselves:
# agreeing with the guest is not enough.
for rec in "$gl_work"/guest/* "$gl_work"/hostrec/*; do
    if [ -f "$rec/out" ] && grep -q '^datasheet: ' "$rec/out"; then
        fail "${rec#"$gl_work"/}: $(grep '^datasheet: ' "$rec/out" | head -n 3 | tr '\n' ' ')"
    fi
done
echo "amd64 guest ($gl_version from $gl_release): $gl_cases scenarios ($gl_lines result lines), $gl_differences differences;" \
    "$(gl_times); host ran them in $gl_host_seconds s"
gl_finish
