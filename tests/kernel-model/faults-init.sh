#!/bin/busybox sh
# shellcheck shell=dash
# SPDX-License-Identifier: MIT
# /init of the kernel-fault guest: attacks on the spidev_sim module (the
# DAC8554 on /dev/spidev1.3, the ADS1158 on /dev/spidev3.0) one case at a
# time. Each case prints "@@CASE NAME", "@@FAIL NAME: WHY" for each wrong
# outcome and "@@END NAME SECONDS"; after each, the module must unload and
# load again and a transfer must go through with no task left in D state.
# Every rmmod of spidev_sim is timed ("@@RMMOD CASE SECONDS BOUND") and
# fails its case when it takes longer than $rmmod_bound seconds. The
# kernel's log during a case follows its lines ("@@K NAME ..."); "@@DONE"
# ends the table and the machine powers off. Hung tasks are reported after
# 10 s.

# Longest time an rmmod of spidev_sim may take, in seconds.
rmmod_bound=1.5

# shellcheck source=tests/kernel-model/guest-init.sh
. /lib/guest-init.sh
echo 10 >/proc/sys/kernel/hung_task_timeout_secs
ready

twin=/lib/modules/spidev_twin.ko
sysdir=/sys/bus/platform/devices/spidev_sim
dac=/dev/spidev1.3
adc=/dev/spidev3.0

fail() { echo "@@FAIL $case: $*"; }
# expect WHAT WANTED GOT
expect() { [ "$3" = "$2" ] || fail "$1: got '$3', want '$2'"; }

# Tasks in uninterruptible sleep, by name.
d_state() {
    for stat in /proc/[0-9]*/stat; do
        read -r _ name state _ <"$stat" 2>/dev/null || continue
        [ "$state" = D ] && echo "$name"
    done
}

# unload WHEN: rmmod spidev_sim, within the bound.
unload() {
    t=$(now)
    rmmod spidev_sim || { fail "rmmod $1 failed"; return 1; }
    took=$(since "$t")
    echo "@@RMMOD $case $took $rmmod_bound"
    awk -v s="$took" -v b="$rmmod_bound" 'BEGIN { exit !(s <= b) }' ||
        fail "rmmod $1 took $took s, more than $rmmod_bound s"
}

# The guest is usable: no task stuck, the module unloads, loads and serves.
usable() {
    stuck=$(d_state)
    [ -z "$stuck" ] || fail "tasks left in D state: $stuck"
    if grep -q '^spidev_sim ' /proc/modules; then unload "after the case"; fi
    # shellcheck disable=SC2119 # no module parameters
    load_sim || fail "the module does not load again"
    expect "a transfer after reloading" "ok 3" "$(fault-probe xfer $dac 3 1000000)"
}

# Each case starts on a freshly loaded module: its counts at 0.
begin() {
    case=$1
    started=$(now)
    echo "@@CASE $case"
    if grep -q '^spidev_sim ' /proc/modules; then unload "before the case"; fi
    # shellcheck disable=SC2119 # no module parameters
    load_sim || fail "the module does not load"
}
# The kernel's log since the last call, each line marked with the case.
klog() { dmesg -c | sed "s/^/@@K $case /"; }
end() {
    usable
    klog
    echo "@@END $case $(since "$started")"
}

# sleeper_and_waiter: on the DAC8554's node a transfer that sleeps its wire
# time (4096 bytes at 10 kHz: 2 s, the cap), its result in /tmp/first, and
# one waiting behind it for the node, in /tmp/second; their processes in
# $first and $second.
sleeper_and_waiter() {
    fault-probe xfer $dac 4096 10000 >/tmp/first &
    first=$!
    sleep 0.5
    fault-probe xfer $dac 3 1000000 >/tmp/second &
    second=$!
    sleep 0.3
}

# The boot's own log is not the module's business.
dmesg -c >/dev/null

# --- Unloading while one process's transfer sleeps its wire time and a
# second waits for the node: both end with ESHUTDOWN, nothing touches freed
# memory, nobody is left waiting.
begin unload_during_transfer
sleeper_and_waiter
unload "during the transfer"
wait $first
wait $second
expect "the sleeping transfer" "error ESHUTDOWN (xfer)" "$(cat /tmp/first)"
expect "the waiting transfer" "error ESHUTDOWN (xfer)" "$(cat /tmp/second)"
end

# --- The same on the ADS1158's node, a second process opening it after the unload.
begin unload_during_transfer_adc
fault-probe xfer $adc 4096 10000 >/tmp/first &
first=$!
sleep 0.5
unload "during the transfer"
fault-probe xfer $adc 3 1000000 >/tmp/second
wait $first
expect "the sleeping transfer" "error ESHUTDOWN (xfer)" "$(cat /tmp/first)"
expect "an open after the unload" "error ENOENT (open)" "$(cat /tmp/second)"
end

# --- A killed program ends mid-transfer, and the one waiting behind it
# then gets the node.
begin kill_mid_transfer
sleeper_and_waiter
t=$(now)
kill -9 $first
wait $first
echo "@@NOTE $case: the killed transfer ended $(since "$t") s after SIGKILL"
wait $second
expect "the transfer waiting behind" "ok 3" "$(cat /tmp/second)"
# Left alone, the killed transfer had about 2.5 s of its wire time to go:
# the bound leaves room for a loaded host and still tells the two apart.
awk -v s="$(since "$t")" 'BEGIN { exit !(s < 1.8) }' || fail "the killed transfer ran on ($(since "$t") s)"
end

# --- Both nodes hammered by two processes each while every sysfs file is
# written and read: every message goes through and is counted once.
begin hammer_and_sysfs
for node in $dac $dac $adc $adc; do
    fault-probe hammer "$node" 300 >>/tmp/hammer &
done
i=0
while [ $i -lt 60 ]; do
    echo $i >$sysdir/adc/ain0
    echo "8 9 10" >$sysdir/adc/scan
    echo $((i % 3)) >$sysdir/adc/wait
    echo "B=AIN6,C=AIN$((i % 6))" >$sysdir/wires
    echo >$sysdir/wires
    cat $sysdir/dac/output_a $sysdir/adc/ain6 $sysdir/adc/scan $sysdir/wires $sysdir/dac/transfers >/dev/null
    i=$((i + 1))
done
wait
expect "hammering processes" "4 ok 300" "$(sort /tmp/hammer | uniq -c | sed 's/^ *//')"
expect "DAC8554 transfers" 600 "$(cat $sysdir/dac/transfers)"
expect "ADS1158 transfers" 600 "$(cat $sysdir/adc/transfers)"
end

# --- Transfers without one or both buffers, far beyond spidev's buffer: no
# allocation of their size, the missing side zeros; a speed under the
# controller's minimum is refused.
begin transfers_without_buffers
expect "no buffers, 64 MiB" "ok 67108864" "$(fault-probe nobuf $dac 67108864)"
expect "no buffers, 2 GiB - 1" "ok 2147483647" "$(fault-probe nobuf $adc 2147483647)"
expect "transmit only" "ok 4096" "$(fault-probe tx $dac 4096 1000000)"
expect "receive only" "ok 4096" "$(fault-probe rx $dac 4096 1000000)"
expect "9999 Hz" "error EINVAL (xfer)" "$(fault-probe xfer $dac 3 9999)"
expect "10000 Hz" "ok 3" "$(fault-probe xfer $dac 3 10000)"
expect "counted messages (the refused one not)" 4 "$(cat $sysdir/dac/transfers)"
end

# --- Placement: a bus another controller has, and every other bad
# placement, fail the load with one line and no warning; the twin module
# (this module built under another name) loads on free buses.
begin bad_placement
for params in "" "dac_bus=5" "dac_bus=5 adc_bus=6 dac_cs=255" "dac_bus=32768 adc_bus=6" \
    "dac_bus=5 adc_bus=6 adc_modes=4" "dac_bus=5 adc_bus=5 adc_cs=3"; do
    klog
    # shellcheck disable=SC2086
    if insmod $twin $params 2>/dev/null; then
        fail "loaded with '$params'"
        rmmod spidev_twin
    fi
    # busybox insmod tries a second system call when the first fails:
    # the same line twice is one message.
    said=$(dmesg | sed 's/^\[[ 0-9.]*\] //' | sort -u)
    echo "@@NOTE $case: '$params': $said"
    expect "kernel messages for '$params'" 1 "$(echo "$said" | grep -c .)"
done
insmod $twin dac_bus=5 adc_bus=6 || fail "the twin does not load on free buses"
expect "the twin's DAC8554" "ok 3" "$(fault-probe xfer /dev/spidev5.3 3 1000000)"
rmmod spidev_twin || fail "rmmod spidev_twin"
end

# --- The suspend freezer test while a transfer sleeps and another waits:
# every task freezes.
begin freezer_during_transfer
sleeper_and_waiter
echo freezer >/sys/power/pm_test
echo freeze >/sys/power/state || fail "the freezer test failed"
echo none >/sys/power/pm_test
wait $first
wait $second
expect "the sleeping transfer" "ok 4096" "$(cat /tmp/first)"
expect "the waiting transfer" "ok 3" "$(cat /tmp/second)"
end

# --- Writes breaking the one rule (an empty write never reaches the module) of the sysfs files fail with EINVAL and
# change nothing; writes as reading shows values succeed.
begin sysfs_writes
# bad FILE FORMAT: printf FORMAT into FILE must fail and leave it as it was.
bad() {
    before=$(cat "$sysdir/$1")
    # shellcheck disable=SC2059
    if printf "$2" 2>/dev/null >"$sysdir/$1"; then fail "$1 took '$2'"; fi
    expect "$1 after '$2'" "$before" "$(cat "$sysdir/$1")"
}
good() {
    # shellcheck disable=SC2059
    printf "$2" >"$sysdir/$1" || fail "$1 refused '$2'"
    expect "$1 after '$2'" "$3" "$(cat "$sysdir/$1")"
}
good adc/ain0 '5' 5
good adc/ain0 '-32768\n' -32768
good adc/ain0 '32767' 32767
good adc/ain0 '0' 0
good adc/wait '4294967295\n' 4294967295
good adc/wait '0' 0
good adc/scan '8 9 29\n' '8 9 29'
good adc/scan '0' '0'
good adc/scan '8,9' '8 9'
# The multiplexer registers select the list: the chip converts it lowest ID first.
good adc/scan 'AIN15,26,AIN0,AIN15' '8 23 26'
good adc/supply_mv '5500\n' 5500
good adc/supply_mv '0' 0
good adc/reference_mv '500' 500
good adc/temperature '-40' '-40.00'
good adc/temperature '37.5\n' '37.50'
good wires 'A=AIN0,B=AIN15\n' 'A=AIN0,B=AIN15'
good wires 'D=AIN10' 'D=AIN10'
# One output may drive several inputs.
good wires 'A=AIN0,A=AIN1' 'A=AIN0,A=AIN1'
good wires '\n' ''
good wires 'C=AIN3' 'C=AIN3'
good adc/ain0 '7' 7
good adc/scan '8 9' '8 9'
for text in '5\000junk' '+5' '008' '-0' ' 5' '5 ' '5\n\n' '\n' '32768' '-32769' '0x5' '5x' '5\t' '--5'; do
    bad adc/ain0 "$text"
done
for text in '+1' '01' ' 1' '1 ' '-1' '4294967296' '\n' '1\000'; do
    bad adc/wait "$text"
done
for text in ' 8 9' '8 9 ' '8  9' '08' '8\t9' '32' '\n' '8,,9' '8, 9' '8 9\000' '25' '8 30' '31'; do
    bad adc/scan "$text"
done
for text in '5501' '-1' '4.2' '04200' '\n'; do
    bad adc/supply_mv "$text"
done
for text in '499' '5501' '0' '2.5'; do
    bad adc/reference_mv "$text"
done
for text in '125.01' '-40.01' '-0' '25.' '25.125' '+25' '025' '25C'; do
    bad adc/temperature "$text"
done
for text in 'A=AIN01' 'A=AIN001' 'A=AIN16' 'A=AIN0,' ' A=AIN0' 'A=AIN0,A=AIN0' 'A=AIN0,B=AIN0' \
    'E=AIN0' 'a=AIN0' 'A=AIN+1' 'A=AIN0\000' 'A=AIN0 ' 'A=AIN0\n\n'; do
    bad wires "$text"
done
# Longer than a page: sysfs hands it over in page-sized pieces.
long=$(head -c 5000 /dev/zero | tr '\0' 7)
bad adc/ain0 "$long"
bad adc/scan "$long"
end

# --- The chips' trace in debugfs: the ring keeps the latest 64 KiB of whole
# lines and counts those it dropped, a write clears it, reading and clearing
# beside transfers breaks nothing, and an open trace file holds the module.
begin trace_files
grep -q ' /sys/kernel/debug ' /proc/mounts || mount -t debugfs debugfs /sys/kernel/debug
tdac=/sys/kernel/debug/spidev_sim/spi1.3/trace
tadc=/sys/kernel/debug/spidev_sim/spi3.0/trace
# 0x40 0x40 ...: RREG CONFIG0 and its data byte, 2048 times a write; each
# line "ADS RREG CONFIG0 -> 0x0A" takes 25 bytes, so 2621 fit.
head -c 4096 /dev/zero | tr '\0' '\100' >/tmp/rreg
dd if=/tmp/rreg of=$adc bs=4096 count=1 2>/dev/null
dd if=/tmp/rreg of=$adc bs=4096 count=1 2>/dev/null
expect "the first line" "... 1475 lines dropped" "$(head -n 1 $tadc)"
expect "lines kept" 2621 "$(grep -c '^ADS RREG CONFIG0 -> 0x0A$' $tadc)"
echo >$tadc
expect "after a write" "" "$(cat $tadc)"
for node in $dac $adc; do
    fault-probe hammer "$node" 300 >>/tmp/hammer_trace &
done
i=0
while [ $i -lt 30 ]; do
    cat $tdac $tadc >/dev/null
    echo >$tdac
    i=$((i + 1))
done
wait
expect "hammering processes" "2 ok 300" "$(sort /tmp/hammer_trace | uniq -c | sed 's/^ *//')"
# Each hammer message on the ADS1158 is a read direct.
expect "the ADS1158's lines" 300 "$(grep -c '^ADS read: ' $tadc)"
exec 3<$tadc
if rmmod spidev_sim 2>/dev/null; then fail "unloaded with a trace file open"; fi
exec 3<&-
end

case=after
klog

# --- Kmemleak (debug kernels): two scans a few seconds apart, as kmemleak
# advises (an object must look unreferenced in both), then its findings as
# "@@LEAK" lines; "@@KMEMLEAK none" where the kernel has no kmemleak.
mount -t debugfs debugfs /sys/kernel/debug 2>/dev/null
if [ -e /sys/kernel/debug/kmemleak ]; then
    echo scan >/sys/kernel/debug/kmemleak
    sleep 5
    echo scan >/sys/kernel/debug/kmemleak
    echo "@@KMEMLEAK scanned"
    sed 's/^/@@LEAK /' /sys/kernel/debug/kmemleak
else
    echo "@@KMEMLEAK none"
fi
klog
finish
