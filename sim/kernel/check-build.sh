#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
# check-build.sh [--deb SPIDEV_SIM_DKMS_DEB] [--kind KIND] [RELEASE]: builds
# spidev_sim.ko against the headers of the current amd64 kernel of the Debian
# release RELEASE (bookworm, bookworm-backports, trixie, sid, ...; default this
# machine's own) of KIND (stock, the default, or rt: its PREEMPT_RT kernel,
# rt-amd64) twice, from a scratch tree laid out as the DKMS package installs
# it (or from the package itself with --deb):
#   1. the kbuild call with W=1 (extra warnings) and C=1 (sparse); any
#      warning fails the check;
#   2. dkms build in a scratch DKMS tree, as the package's postinst does.
# The headers are the installed ones when the machine has them, otherwise
# downloaded and unpacked into $SPI_TOOLS_KERNEL_CACHE, as the kernel-model
# tests do; the compiler they were made for, sparse and dkms must be here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/requires.sh
. "$here/../../tests/requires.sh"
# shellcheck source=tests/kernel-model/debian-kernel.sh
. "$here/../../tests/kernel-model/debian-kernel.sh"
deb=
flavour=amd64
while [ $# -ge 2 ]; do
    case $1 in
    --deb) deb=$(realpath "$2") ;;
    --kind)
        case $2 in
        stock) flavour=amd64 ;;
        rt) flavour=rt-amd64 ;;
        *) echo "unknown kind $2 (stock or rt)"; exit 2 ;;
        esac ;;
    *) break ;;
    esac
    shift 2
done
need_command make make
need_command sparse sparse
need_command dkms dkms
need_command apt-get apt
release=${1:-$(dk_host_release)}
dk_lists "$release"
dk_resolve "$flavour" amd64 || exit 1
need_command "$dk_gcc" "$dk_gcc_pkg"
dk_headers
headers=$dk_headers_dir
release=$dk_version
if grep -q '^CONFIG_DEBUG_INFO_BTF_MODULES=y' "$headers/.config"; then need_command pahole dwarves; fi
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
    cp "$here/spidev_sim_main.c" "$here/simchip_shim.h" "$here/Kbuild" "$here/Makefile" "$src/"
    mkdir -p "$src/chips"
    cp "$here"/../chips/*.[ch] "$src/chips/"
    sed "s/@PROJECT_VERSION@/$version/" "$here/dkms.conf.in" >"$src/dkms.conf"
fi

echo "kbuild W=1 C=1 against $release ($headers)"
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
