#!/bin/sh
# check_debs.sh BUILD_DIR ARCH: builds the packages of a build with cpack and
# checks each: its architecture, libc dependency and contents, lintian
# (errors and warnings fail), the hardening of its binaries, and that every
# package has its -dbgsym package with the debug information.
set -eu
build=$1 arch=$2
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$build"
rm -f ./*.deb ./*.ddeb
cpack >/dev/null
# A build with debug information has a -dbgsym package for each package.
dbgsym_expected=true
grep -Eq '^CMAKE_BUILD_TYPE:STRING=(Release|MinSizeRel)$' CMakeCache.txt && dbgsym_expected=false
tools=spi-converter-tools_*_"$arch".deb
sim=spidev-sim_*_"$arch".deb
for deb in $tools $sim; do
    [ -f "$deb" ] || { echo "missing $deb"; exit 1; }
    dpkg-deb -I "$deb" | grep -q "^ Architecture: $arch\$" || { echo "$deb: wrong architecture"; exit 1; }
    dpkg-deb -I "$deb" | grep -Eq '^ Depends: libc6 \(>= 2\.[0-9]+\)' || { echo "$deb: no libc dependency"; exit 1; }
    dbgsym=$(dpkg-deb -f "$deb" Package)-dbgsym_$(dpkg-deb -f "$deb" Version)_$arch.ddeb
    $dbgsym_expected || continue
    [ -f "$dbgsym" ] || { echo "missing $dbgsym"; exit 1; }
    dpkg-deb -c "$dbgsym" | grep '/usr/lib/debug/\.build-id/.*\.debug$' >/dev/null || { echo "$dbgsym: no debug information"; exit 1; }
done
contents() { dpkg-deb -c "$1" | awk '{print $6}' | grep -v '/$' | sort | tr '\n' ' '; }
doc() { echo "./usr/share/doc/$1/changelog.gz ./usr/share/doc/$1/copyright"; }
completion=./usr/share/bash-completion/completions
rule=./usr/lib/udev/rules.d/60-spi-converter-tools.rules
expected="./usr/bin/adcread ./usr/bin/dacset $rule $completion/adcread $completion/dacset $(doc spi-converter-tools) ./usr/share/man/man1/adcread.1.gz ./usr/share/man/man1/dacset.1.gz "
[ "$(contents $tools)" = "$expected" ] || { echo "$tools holds: $(contents $tools)"; exit 1; }
# Access without root: the rule gives the spidev nodes to the group spi, which
# the postinst creates (addgroup, hence the dependency on adduser).
[ "$(dpkg-deb --fsys-tarfile $tools | tar -xOf - $rule | grep -v '^#')" = 'SUBSYSTEM=="spidev", GROUP="spi", MODE="0660"' ] ||
    { echo "$tools: $rule is not the spi group's rule"; exit 1; }
dpkg-deb -f $tools Depends | grep -Eq '(^|, )adduser(,|$)' || { echo "$tools: no dependency on adduser"; exit 1; }
control=$(mktemp -d)
dpkg-deb -e $tools "$control"
[ -x "$control/postinst" ] && grep -q '^ *addgroup --quiet --system spi$' "$control/postinst" ||
    { echo "$tools: its postinst does not create the group spi"; rm -rf "$control"; exit 1; }
rm -rf "$control"
# The launcher's manual page, once man/ has it.
sim_page=
[ -f "$src/man/spidev-sim.1" ] && sim_page=" ./usr/share/man/man1/spidev-sim.1.gz"
case "$(contents $sim)" in
    "./usr/bin/spidev-sim ./usr/lib/"*"spidev-sim/libspidev-sim.so $completion/spidev-sim $(doc spidev-sim)$sim_page ") ;;
    *) echo "$sim holds: $(contents $sim)"; exit 1 ;;
esac

# lintian on every package CPack built, -dbgsym packages included.
packages=$(find . -maxdepth 1 \( -name '*.deb' -o -name '*.ddeb' \) | sort)
suppress=
if [ -z "$sim_page" ]; then
    echo "man/spidev-sim.1 is not in this tree yet: lintian's no-manual-page for spidev-sim is not counted"
    suppress="--suppress-tags no-manual-page"
fi
status=0
# shellcheck disable=SC2086
report=$(lintian --fail-on error,warning $suppress $packages 2>&1) || status=$?
echo "$report" | grep -v 'running with root privileges' || true
[ $status -eq 0 ] || { echo "lintian failed"; exit 1; }
echo "lintian clean:" $packages

# The hardening of every ELF file the packages install. Control-flow
# protection (-fcf-protection) is not among the flags dpkg-buildflags gives
# on Debian 12, and ARM has none, so it is not required.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
for deb in ./*.deb; do dpkg-deb -x "$deb" "$unpacked"; done
elfs=$(find "$unpacked" -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' sh {} \; -print | sort)
# Its stack-clash probe disassembles with the host's objdump, which cannot
# read ARM code; that check reports "unknown" and fails nothing either way.
# The simulator's preload library is built with _FORTIFY_SOURCE undefined
# on purpose: it defines the C library's plain and 64-bit entry points
# itself, which the fortified headers would redirect. Fortification is not
# required of it.
status=0
for elf in $elfs; do
    case $elf in
        */libspidev-sim.so) hardening-check --nocfprotection --nofortify "$elf" ;;
        # On ARM the stack protector's guard lives in the dynamic loader, and
        # the tools link against libc alone: they go without it there.
        */bin/dacset | */bin/adcread)
            case $arch in
                armhf | arm64) hardening-check --nocfprotection --nostackprotector "$elf" ;;
                *) hardening-check --nocfprotection "$elf" ;;
            esac ;;
        *) hardening-check --nocfprotection "$elf" ;;
    esac 2>>"$unpacked.err" || status=1
done
grep -v "can't disassemble for architecture\|^\$" "$unpacked.err" >&2 || true
rm -f "$unpacked.err"
[ $status -eq 0 ] || { echo "hardening-check failed"; exit 1; }
for deb in $packages; do echo "$deb: $(dpkg-deb -f "$deb" Architecture) depends $(dpkg-deb -f "$deb" Depends)"; done
