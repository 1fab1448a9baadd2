#!/bin/sh
# SPDX-License-Identifier: MIT
# install_layout.sh BUILD STAGING: `cmake --install BUILD` into STAGING puts
# exactly the expected files in their places, and (native builds) the
# installed launcher runs the installed dacset. BUILD may come from any
# preset; its install_layout.conf, written at configure time, gives the
# install folders, the emulator of a cross build and a sanitizer's runtime.
set -eu
[ $# -eq 2 ] || { echo "usage: $0 BUILD STAGING" >&2; exit 2; }
build=$1 staging=$2
[ -f "$build/install_layout.conf" ] || { echo "$build: no install_layout.conf (not configured?)"; exit 1; }
bindir= libdir= mandir= emulator= runtime=
. "$(cd "$build" && pwd)/install_layout.conf"
rm -rf "$staging"
cmake --install "$build" --prefix "$staging/usr" >/dev/null
expected="$bindir/dacset
$bindir/adcread
$bindir/spidev-sim
$libdir/spidev-sim/libspidev-sim.so
$mandir/man1/dacset.1.gz
$mandir/man1/adcread.1.gz
share/bash-completion/completions/dacset
share/bash-completion/completions/adcread
share/bash-completion/completions/spidev-sim
share/doc/spi-converter-tools/copyright
share/doc/spi-converter-tools/changelog.gz
share/doc/spidev-sim/copyright
share/doc/spidev-sim/changelog.gz"
# The launcher's manual page, once man/ has it.
if [ -f "$(dirname "$0")/../man/spidev-sim.1" ]; then
    expected="$expected
$mandir/man1/spidev-sim.1.gz"
fi
found=$(cd "$staging/usr" && find . -type f | sed 's|^\./||' | sort)
if [ "$found" != "$(echo "$expected" | sort)" ]; then
    echo "installed files differ:"; echo "$found"; exit 1
fi
echo "$found"
if [ -z "$emulator" ]; then
    # The installed launcher finds the installed library by its own place.
    # A sanitizer build's runtime has to be loaded before the simulator.
    out=$(LD_PRELOAD=$runtime timeout 20 "$staging/usr/$bindir/spidev-sim" --quiet -- "$staging/usr/$bindir/dacset" 2 2.5)
    [ "$out" = "spi mode: 1
bits per word: 8
max speed: 1000000 Hz (1000 KHz)
1 cycles run
DAC 2 set to 2.50 volts" ] || { echo "installed run: $out"; exit 1; }
    echo "installed launcher runs the installed dacset"
fi
