#!/bin/bash
# SPDX-License-Identifier: MIT
# completion_test.sh SOURCE_DIR LAUNCHER: the bash completions of dacset,
# adcread and spidev-sim, loaded as bash-completion loads them, give the
# expected candidates for a few command lines. LAUNCHER is the built
# spidev-sim, whose --help the completion reads.
set -u
export LC_ALL=C
src=$1 launcher=$2
. "$(dirname "$0")/requires.sh"
need_path /usr/share/bash-completion/bash_completion bash-completion
. /usr/share/bash-completion/bash_completion || exit 1
. "$src/completions/spi-converter-tools" || exit 1
. "$src/completions/spidev-sim" || exit 1

nodes=$(mktemp -d)
trap 'rm -rf "$nodes"' EXIT
touch "$nodes/spidev1.3" "$nodes/spidev3.0" "$nodes/other"
_spi_converter_tools_node_prefix=$nodes/spidev
mkdir "$nodes/dir" && touch "$nodes/dir/state.bin"
failures=0
# Outside readline compopt refuses to run; what it sets only affects spacing.
compopt() { :; }

# check 'COMMAND LINE' 'EXPECTED CANDIDATES': completes the last word of the
# line (an empty last word when the line ends in a blank).
check() {
    local line=$1 expected=$2 got
    [[ $line == spidev-sim* ]] && line=$launcher${line#spidev-sim}
    COMP_LINE=$line COMP_POINT=${#line}
    # Words as bash splits them: at blanks, and "=" and ":" words of their own.
    read -ra COMP_WORDS <<<"$(sed 's/[=:]/ & /g' <<<"$line")"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    local cmd=${COMP_WORDS[0]}
    case ${cmd##*/} in
        spidev-sim) _spidev_sim "$cmd" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" ;;
        *) _spi_converter_tools "$cmd" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" ;;
    esac
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    got=${got% }
    if [[ $got == "$expected" ]]; then
        echo "ok    '$line' -> $got"
    else
        echo "FAIL  '$line' -> '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}

# The tools: -D gives the spidev nodes, positional arguments their numbers.
check "dacset -D " "$nodes/spidev1.3 $nodes/spidev3.0"
check "dacset --device $nodes/spidev3" "$nodes/spidev3.0"
check "adcread -D $nodes/o" "$nodes/other"
check "dacset " "1 2 3 4"
check "dacset -r 5 -D /dev/spidev1.3 " "1 2 3 4"
check "dacset 2 " ""
check "dacset -s 500000 3 -r 10 " ""
check "adcread 1" "1 10 11 12 13 14 15 16"
channels="1 10 11 12 13 14 15 16 2 3 4 5 6 7 8 9"
check "adcread -n 5 " "$channels"
check "adcread --repeat=3 " "$channels"
check "adcread -- " "$channels"
check "dacset -s " ""
check "dacset --sp" "--speed="
check "adcread -" "--delay= --device= --repeat= --speed= -D -d -n -r -s"

# The launcher: its options from its --help, their values, then the command.
check "spidev-sim --no" "--no-delay --node"
check "spidev-sim --wire " "A= B= C= D="
check "spidev-sim --wire B=AIN1" "AIN1 AIN10 AIN11 AIN12 AIN13 AIN14 AIN15"
check "spidev-sim --state $nodes/dir/st" "$nodes/dir/state.bin"
check "spidev-sim --node /dev/spidev3.0=lo" "loopback"
check "spidev-sim --node /dev/spidev1" "/dev/spidev1.3="
check "spidev-sim --input AIN1" "AIN10= AIN11= AIN12= AIN13= AIN14= AIN15= AIN1="
check "spidev-sim --fail open,wr_" "open,wr_bits open,wr_mode open,wr_speed"
check "spidev-sim --scan AIN3,AIN1" "AIN3,AIN1 AIN3,AIN10 AIN3,AIN11 AIN3,AIN12 AIN3,AIN13 AIN3,AIN14 AIN3,AIN15"
check "spidev-sim --readback mode=1,s" "mode=1,speed="
check "spidev-sim --quiet -- dacset " "1 2 3 4"
check "spidev-sim --state b.bin adcread -D $nodes/spidev1" "$nodes/spidev1.3"

# Every option the launcher's --help names completes.
help_options=$("$launcher" --help | sed -n 's/^  *\(-[a-z], \)\{0,1\}\(--[a-z0-9-]*\).*/\2/p' | sort -u | tr '\n' ' ')
help_options=${help_options% }
check "spidev-sim --" "-- $help_options"

exit $((failures > 0))
