# SPDX-License-Identifier: MIT
# shellcheck shell=dash
# scenario.sh, sourced: run_table SIDE TABLE PATTERN runs the scenarios of TABLE whose names
# match the extended regular expression PATTERN and prints one record each.
# Sourced by busybox sh on both sides, so that a command's exit status (a
# signal as 128 + its number) is taken by the same shell in the same way:
#   guest  the board is the spidev_sim module, reloaded per scenario and set
#          up through its sysfs folder; the state is read back from there
#   host   the board is the user-space simulator in a state file per
#          scenario, set up through its environment; the state is printed by
#          the command in $HOST_STATE (given the state file)
# A record:
#   @@CASE NAME
#   @@OUT / @@ERR   followed by the bytes of stdout / stderr in base64
#   @@STATUS N
#   @@STATE dac|adc NAME VALUE   (transfers, output_a.., ain0.., registers: one word,
#                                 CONFIG0=0x0A,CONFIG1=0x83,...)
#   @@TRACE         followed by the chips' trace in base64: the DAC8554's
#                   lines, then the ADS1158's (none for a timed scenario,
#                   whose number of polls depends on the machine)
#   @@END

# trim VAR: strips blanks around the value of VAR. Builtins only: every
# process started costs time in an emulated guest.
trim() {
    eval "trimmed=\${$1}"
    trimmed=${trimmed#"${trimmed%%[! ]*}"}
    trimmed=${trimmed%"${trimmed##*[! ]}"}
    eval "$1=\$trimmed"
}

# show CHIP NAME FILE: one state line, read by the shell itself.
show() {
    value=
    read -r value 2>/dev/null <"$3"
    echo "@@STATE $1 $2 $value"
}

sysfs=/sys/bus/platform/devices/spidev_sim
debugfs=/sys/kernel/debug/spidev_sim

# chip_trace FILE...: the trace lines of the files, the DAC8554's first
# (after the ring's "... N lines dropped", which the host never has).
chip_trace() {
    grep -h '^\.\.\. ' "$@" 2>/dev/null
    grep -h '^DAC ' "$@" 2>/dev/null
    grep -h '^ADS ' "$@" 2>/dev/null
}

guest_board() {   # guest_board SETUP...
    params=
    for word; do
        case $word in module:*) params="$params ${word#module:}" ;; esac
    done
    rmmod spidev_sim 2>/dev/null
    grep -q ' /sys/kernel/debug ' /proc/mounts ||
        mount -t debugfs debugfs /sys/kernel/debug || echo "@@SETUP cannot mount debugfs"
    # shellcheck disable=SC2086 # load_sim: guest-init.sh
    load_sim $params || echo "@@SETUP cannot load spidev_sim$params"
    for word; do
        case $word in
        AIN*=*)
            n=${word%%=*}
            echo "${word#*=}" >"$sysfs/adc/ain${n#AIN}" || echo "@@SETUP cannot set $word" ;;
        scan=*)
            echo "${word#scan=}" >"$sysfs/adc/scan" || echo "@@SETUP cannot set $word" ;;
        wait=*)
            echo "${word#wait=}" >"$sysfs/adc/wait" || echo "@@SETUP cannot set $word" ;;
        supply=*)
            echo "${word#supply=}" >"$sysfs/adc/supply_mv" || echo "@@SETUP cannot set $word" ;;
        reference=*)
            echo "${word#reference=}" >"$sysfs/adc/reference_mv" || echo "@@SETUP cannot set $word" ;;
        temperature=*)
            echo "${word#temperature=}" >"$sysfs/adc/temperature" || echo "@@SETUP cannot set $word" ;;
        wires=*)
            echo "${word#wires=}" >"$sysfs/wires" || echo "@@SETUP cannot set $word" ;;
        clock=*)
            echo "${word#clock=}" >"$sysfs/clock" || echo "@@SETUP cannot set $word" ;;
        start=*)
            echo "${word#start=}" >"$sysfs/adc/start" || echo "@@SETUP cannot set $word" ;;
        fclk=*)
            echo "${word#fclk=}" >"$sysfs/adc/fclk_hz" || echo "@@SETUP cannot set $word" ;;
        esac
    done
}

guest_state() {
    for f in transfers output_a output_b output_c output_d; do
        show dac $f "$sysfs/dac/$f"
    done
    show adc transfers "$sysfs/adc/transfers"
    i=0
    while [ $i -lt 16 ]; do
        show adc ain$i "$sysfs/adc/ain$i"
        i=$((i + 1))
    done
    # The registers as one word, their fields joined by commas.
    value=
    read -r value 2>/dev/null <"$sysfs/adc/registers"
    joined=
    for field in $value; do
        joined="$joined${joined:+,}$field"
    done
    echo "@@STATE adc registers $joined"
}

host_board() {   # host_board SETUP...: the simulator's environment
    inputs='' scan='' wait='' fail='' wires='' supply='' reference='' temperature='' realtime='' clock='' start=''
    fclk=''
    for word; do
        case $word in
        AIN*=*) inputs="$inputs,$word" ;;
        scan=*) scan=${word#scan=} ;;
        wait=*) wait=${word#wait=} ;;
        supply=*) supply=${word#supply=} ;;
        reference=*) reference=${word#reference=} ;;
        temperature=*) temperature=${word#temperature=} ;;
        wires=*) wires=${word#wires=} ;;
        inject:*) fail="$fail,${word#inject:}" ;;
        realtime) realtime=1 ;;
        clock=*) clock=${word#clock=} ;;
        start=*) start=${word#start=} ;;
        fclk=*) fclk=${word#fclk=} ;;
        esac
    done
    state=$HOST_WORK/state
    rm -f "$state"
    unset SPIDEV_SIM_ADC_INPUTS SPIDEV_SIM_ADC_SCAN SPIDEV_SIM_ADC_WAIT SPIDEV_SIM_FAIL SPIDEV_SIM_WIRES \
        SPIDEV_SIM_ADC_SUPPLY SPIDEV_SIM_ADC_REFERENCE SPIDEV_SIM_ADC_TEMPERATURE SPIDEV_SIM_REALTIME \
        SPIDEV_SIM_CLOCK SPIDEV_SIM_ADC_START SPIDEV_SIM_ADC_FCLK
    rm -f "$HOST_WORK/trace"
    export SPIDEV_SIM_TRACE="$HOST_WORK/trace"
    export SPIDEV_SIM_STATE="$state"
    [ -z "$inputs" ] || export SPIDEV_SIM_ADC_INPUTS="${inputs#,}"
    [ -z "$scan" ] || export SPIDEV_SIM_ADC_SCAN="$scan"
    [ -z "$wait" ] || export SPIDEV_SIM_ADC_WAIT="$wait"
    [ -z "$fail" ] || export SPIDEV_SIM_FAIL="${fail#,}"
    [ -z "$wires" ] || export SPIDEV_SIM_WIRES="$wires"
    [ -z "$supply" ] || export SPIDEV_SIM_ADC_SUPPLY="$supply"
    [ -z "$reference" ] || export SPIDEV_SIM_ADC_REFERENCE="$reference"
    [ -z "$temperature" ] || export SPIDEV_SIM_ADC_TEMPERATURE="$temperature"
    [ -z "$realtime" ] || export SPIDEV_SIM_REALTIME=1
    [ -z "$clock" ] || export SPIDEV_SIM_CLOCK="$clock"
    [ -z "$start" ] || export SPIDEV_SIM_ADC_START="$start"
    [ -z "$fclk" ] || export SPIDEV_SIM_ADC_FCLK="$fclk"
}

run_table() {   # run_table SIDE TABLE PATTERN
    side=$1
    out=/tmp/scenario.out err=/tmp/scenario.err
    [ "$side" = guest ] || { out=$HOST_WORK/out err=$HOST_WORK/err; }
    while IFS='|' read -r name mark setup command; do
        trim name
        case $name in '' | '#'*) continue ;; esac
        [ "$3" = . ] || echo "$name" | grep -Eq -- "$3" || continue
        trim setup
        trim command
        [ "$setup" != - ] || setup=
        # shellcheck disable=SC2086
        if [ "$side" = guest ]; then guest_board $setup; else host_board $setup; fi
        timeout 60 sh -c "$command" </dev/null >"$out" 2>"$err"
        status=$?
        echo "@@CASE $name"
        echo "@@OUT"
        base64 "$out"
        echo "@@ERR"
        base64 "$err"
        echo "@@STATUS $status"
        if [ "$side" = guest ]; then guest_state; else $HOST_STATE "$state" | sed 's/^/@@STATE /'; fi
        echo "@@TRACE"
        trim mark
        if [ "$mark" = timed ]; then
            :
        elif [ "$side" = guest ]; then
            chip_trace "$debugfs"/spi*/trace | base64
        else
            # "/dev/spidev1.3 DAC ...": the line without its node
            sed 's/^[^ ]* //' "$HOST_WORK/trace" >"$HOST_WORK/trace.lines" 2>/dev/null
            chip_trace "$HOST_WORK/trace.lines" | base64
        fi
        echo "@@END"
    done <"$2"
}
