#!/usr/bin/env bash
# check-build.sh [--deb SPIDEV_SIM_DKMS_DEB] [ABI]: builds spidev_sim.ko
# against Debian's amd64 headers twice, from a scratch tree laid out as the
# DKMS package installs it (or from the package itself with --deb):
#   1. the kbuild call with W=1 (extra warnings) and C=1 (sparse); any
#      warning fails the check;
#   2. dkms build in a scratch DKMS tree, as the package's postinst does.
# ABI defaults to the one linux-image-amd64 depends on today; its headers
# package (linux-headers-ABI-amd64) and dkms and sparse must be installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deb=
if [ "${1:-}" = --deb ]; then
    deb=$(realpath "$2")
    shift 2
fi
abi=${1:-$(apt-cache depends linux-image-amd64 | sed -n 's/.*Depends: linux-image-\(.*\)-amd64$/\1/p' | head -n 1)}
[ -n "$abi" ] || { echo "cannot resolve the kernel ABI of linux-image-amd64"; exit 1; }
release=$abi-amd64
headers=/usr/src/linux-headers-$release
[ -d "$headers" ] || { echo "missing $headers: apt-get install linux-headers-$release"; exit 1; }
version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/src/spidev-sim-$version
mkdir -p "$src"
if [ -n "$deb" ]; then
    echo "source from $(basename "$deb")"
    dpkg-deb -x "$deb" "$work/deb"
    cp -r "$work/deb/usr/src/spidev-sim-$version/." "$src/"
    dpkg-deb -e "$deb" "$work/control"
    for script in postinst prerm; do
        sh -n "$work/control/$script" || { echo "FAIL: $script"; exit 1; }
    done
else
    cp "$here/spidev_sim.c" "$here/Kbuild" "$here/Makefile" "$here/../chip_model.h" "$src/"
    sed "s/@PROJECT_VERSION@/$version/" "$here/dkms.conf.in" >"$src/dkms.conf"
fi

echo "kbuild W=1 C=1 against $release"
cp -r "$src" "$work/kbuild"
make -C "$headers" M="$work/kbuild" W=1 C=1 modules >"$work/kbuild.log" 2>&1 ||
    { cat "$work/kbuild.log"; echo "FAIL: kbuild"; exit 1; }
if grep -E 'warning:|error:' "$work/kbuild.log"; then
    echo "FAIL: warnings"
    exit 1
fi
modinfo -F vermagic "$work/kbuild/spidev_sim.ko"

echo "dkms build against $release"
mkdir -p "$work/dkms"
dkms add -m spidev-sim -v "$version" --sourcetree "$work/src" --dkmstree "$work/dkms" >"$work/dkms.log" 2>&1 &&
    dkms build -m spidev-sim -v "$version" -k "$release" --sourcetree "$work/src" --dkmstree "$work/dkms" \
        --kernelsourcedir "$headers" >>"$work/dkms.log" 2>&1 ||
    { cat "$work/dkms.log"; find "$work/dkms" -name make.log -exec cat {} +; echo "FAIL: dkms build"; exit 1; }
built=$(find "$work/dkms" -name spidev_sim.ko | head -n 1)
[ -n "$built" ] || { cat "$work/dkms.log"; echo "FAIL: dkms built no module"; exit 1; }
modinfo -F vermagic "$built"
echo "module builds clean"
