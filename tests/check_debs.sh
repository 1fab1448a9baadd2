#!/bin/sh
# check_debs.sh BUILD_DIR ARCH: the two packages of a build, their
# architecture, libc dependency and contents.
set -eu
build=$1 arch=$2
cd "$build"
rm -f ./*.deb
cpack >/dev/null
tools=spi-converter-tools_*_"$arch".deb
sim=spidev-sim_*_"$arch".deb
for deb in $tools $sim; do
    [ -f "$deb" ] || { echo "missing $deb"; exit 1; }
    dpkg-deb -I "$deb" | grep -q "^ Architecture: $arch\$" || { echo "$deb: wrong architecture"; exit 1; }
    dpkg-deb -I "$deb" | grep -Eq '^ Depends: libc6 \(>= 2\.[0-9]+\)' || { echo "$deb: no libc dependency"; exit 1; }
done
contents() { dpkg-deb -c "$1" | awk '{print $6}' | grep -v '/$' | sort | tr '\n' ' '; }
[ "$(contents $tools)" = "./usr/bin/adcread ./usr/bin/dacset ./usr/share/man/man1/adcread.1 ./usr/share/man/man1/dacset.1 " ] ||
    { echo "$tools holds: $(contents $tools)"; exit 1; }
case "$(contents $sim)" in
    "./usr/bin/spidev-sim ./usr/lib/"*"spidev-sim/libspidev-sim.so ./usr/share/man/man1/spidev-sim.1"*) ;;
    *) echo "$sim holds: $(contents $sim)"; exit 1 ;;
esac
for deb in $tools $sim; do echo "$deb: $(dpkg-deb -f "$deb" Architecture) depends $(dpkg-deb -f "$deb" Depends)"; done
