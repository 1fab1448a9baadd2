#!/bin/sh
# install_layout.sh BUILD STAGING BINDIR LIBDIR MANDIR SPI_TOOLS_EMULATOR=... [SANITIZER_RUNTIME]
set -eu
build=$1 staging=$2 bindir=$3 libdir=$4 mandir=$5
emulator=${6#SPI_TOOLS_EMULATOR=}
runtime=${7:-}
rm -rf "$staging"
cmake --install "$build" --prefix "$staging/usr" >/dev/null
expected="$bindir/dacset
$bindir/adcread
$bindir/spidev-sim
$libdir/spidev-sim/libspidev-sim.so
$mandir/man1/dacset.1
$mandir/man1/adcread.1
$mandir/man1/spidev-sim.1"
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
