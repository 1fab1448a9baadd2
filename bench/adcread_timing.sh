#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# bench/adcread_timing.sh [BIN]: what adcread does on the ADS1158's real
# conversion times, as the table "adcread on the chip's timing" of
# docs/adcread-timing.md (markdown on stdout). For each data rate (DRATE),
# with the switch-time delay (DLY) at 0 and at its most, in auto-scan over
# all sixteen inputs (adcread 16: the last of the scan, the worst case) and
# over AIN4 alone (adcread 5): the frames adcread sends and the time they
# take on the board clock in the wire mode (every frame 5 bytes at 1 MHz,
# 40 us, and 10 us between frames: the same on every machine), and the
# wall time of the run with the clock in the real mode on this machine.
# BIN holds spidev-sim, adcread and spi-client (default build/test/bin).
set -euo pipefail
bin=$(cd "${1:-$(dirname "$0")/../build/test/bin}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run MODE CONFIG1 SCAN CHANNEL: "frames status ns" of one adcread run on a
# fresh board whose CONFIG1 a client wrote first.
run() {
    local board=$work/board out
    rm -f "$board"
    # shellcheck disable=SC2016 # the inner script expands its own arguments
    out=$(timeout 20 "$bin/spidev-sim" --state "$board" --clock "$1" --scan "$3" --quiet -- sh -c '
        "$1/spi-client" /dev/spidev3.0 open "msg=61$2" close >/dev/null || exit 99
        s=$(date +%s%N); "$1/adcread" "$3" >/dev/null 2>&1; r=$?; e=$(date +%s%N)
        echo "$r $((e - s))"' sh "$bin" "$2" "$4")
    frames=$("$bin/spidev-sim" --state "$board" --show 2>/dev/null |
        sed -n 's|^node=/dev/spidev3.0 .*transfers=\([0-9]*\).*|\1|p')
    echo "$((frames - 1)) $out"
}

echo "| DRATE | DLY | scan | adcread | conversion (us) | frames | board clock, wire mode (ms) | wall time, real mode, this machine (ms) | result |"
echo "|---|---|---|---|---|---|---|---|---|"
for drate in 0 1 2 3; do
    for dly in 0 7; do
        config1=$(printf '%02X' $((0x80 | dly << 4 | drate)))
        for scan in all one; do
            if [[ $scan == all ]]; then list=AIN0,AIN1,AIN2,AIN3,AIN4,AIN5,AIN6,AIN7,AIN8,AIN9,AIN10,AIN11,AIN12,AIN13,AIN14,AIN15 channel=16
            else list=AIN4 channel=5; fi
            read -r frames status _ <<<"$(run wire "$config1" "$list" "$channel")"
            read -r _ real_status real_ns <<<"$(run real "$config1" "$list" "$channel")"
            num_ave=$((64 >> (2 * drate)))
            steps=(0 1 2 4 8 16 32 48)
            clocks=$((128 * num_ave + 546 + 128 * ${steps[$dly]}))
            result=finishes
            [[ $status == 0 && $real_status == 0 ]] || result="exit $status (wire), $real_status (real)"
            printf '| %02d | %d | %s | adcread %d | %s | %d | %s | %s | %s |\n' \
                "$(( (drate >> 1) * 10 + (drate & 1) ))" "$dly" "${scan/all/all 16}" "$channel" \
                "$(awk -v c="$clocks" 'BEGIN { printf "%.3f", c / 16 }')" "$frames" \
                "$(awk -v f="$frames" 'BEGIN { printf "%.2f", f * 0.05 }')" \
                "$(awk -v n="$real_ns" 'BEGIN { printf "%.1f", n / 1e6 }')" "$result"
        done
    done
done
