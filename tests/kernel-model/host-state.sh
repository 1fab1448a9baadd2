#!/bin/bash
# SPDX-License-Identifier: MIT
# host-state.sh STATE_FILE: the chips' state kept by the user-space simulator
# in STATE_FILE, in the words the guest reads from the module's sysfs folder:
#   dac transfers N | dac output_a..output_d CODE | adc transfers N | adc ain0..ain15 COUNTS |
#   adc registers CONFIG0=0x0A,CONFIG1=0x83,... (one word)
# Nothing for a chip the run never opened. $SIM_LAUNCHER is spidev-sim, run
# through $SPI_TOOLS_EMULATOR when cross-built.
set -euo pipefail
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
[ -e "$1" ] || exit 0
read -r -a emulator <<<"${SPI_TOOLS_EMULATOR:-}"
"${emulator[@]}" "$SIM_LAUNCHER" --state "$1" --show >"$1.show" 2>"$1.describe" || true
if [ -s "$1.show" ]; then
    # node=/dev/spidev1.3 chip=dac8554 transfers=1 ... / output=A code=N ... / input=AIN0 counts=N ...
    awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = substr($i, length(kv[1]) + 2) } }
        /^node=/ { chip = f["chip"] == "dac8554" ? "dac" : f["chip"] == "ads1158" ? "adc" : ""
                   if (chip != "") print chip, "transfers", f["transfers"] }
        /^output=/ && chip == "dac" { print "dac", "output_" tolower(f["output"]), f["code"] }
        /^input=/ && chip == "adc" { print "adc", "ain" substr(f["input"], 4), f["counts"] }
        /^registers=/ && chip == "adc" { line = $0; sub(/^[^ ]* /, "", line); gsub(/ /, ",", line)
                                         print "adc", "registers", line }
        { delete f }' "$1.show"
else
    # The launcher's account on stderr: "/dev/spidev1.3: dac8554, ..., 3 transfers",
    # "  output A: code 32637 ...", "  inputs (counts): AIN0=0 AIN1=0 ...".
    awk '/^\/dev\// { chip = $2 == "dac8554," ? "dac" : $2 == "ads1158," ? "adc" : ""
                      if (chip != "") print chip, "transfers", $(NF - 1); inputs = 0; next }
        chip == "dac" && $1 == "output" { print "dac", "output_" tolower(substr($2, 1, 1)), $4 }
        chip == "adc" && $1 == "inputs" { inputs = 1 }
        chip == "adc" && inputs && /^ / { for (i = 1; i <= NF; i++) if ($i ~ /^AIN[0-9]+=/) {
                                              split($i, kv, "="); print "adc", "ain" substr(kv[1], 4), kv[2] } }
        chip == "adc" && $1 == "scan:" { inputs = 0 }' "$1.describe"
fi
