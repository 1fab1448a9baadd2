#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# chroot.sh RELEASE DIR [COMMAND [ARG...]]
#
# A minimal Debian RELEASE (bookworm, trixie, sid, ...) root file system in
# DIR, made once with `debootstrap --variant=minbase` from the archive the
# host's apt uses, then COMMAND run in it as root (a login shell when none is
# given). /proc, /sys and /dev are mounted for the command and unmounted
# after it; the project's source tree is bound read-write at /src, and
# $SPI_TOOLS_CHROOT_BIND (a host folder) at the same path inside, if set.
# With $SPI_TOOLS_CHROOT_CACHE (a host folder, bound the same way) the
# packages debootstrap and apt-get download are kept there, so that the next
# fresh root of the release fetches only what changed.
#
# chroot.sh RELEASE DIR --install PACKAGE...
#   apt-get update and install inside; when the archive itself cannot
#   deliver (a package that cannot be installed), exits 100 after one line
#   that says so, so a caller can tell the archive's faults from its own.
set -euo pipefail
[ $# -ge 2 ] || { sed -n '3,17p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
release=$1
dir=$(realpath -m "$2")
shift 2
src=$(cd "$(dirname "$0")/.." && pwd)
# sid's Release file may outlive its Valid-Until on a machine whose clock is
# ahead of the archive's copy.
apt_opts=(-o Acquire::Check-Valid-Until=false -o APT::Install-Recommends=false)
cache=
if [ -n "${SPI_TOOLS_CHROOT_CACHE:-}" ]; then
    cache=$(realpath -m "$SPI_TOOLS_CHROOT_CACHE")
    mkdir -p "$cache/debootstrap" "$cache/apt/partial"
    apt_opts+=(-o "Dir::Cache::archives=$cache/apt/")
fi

if [ ! -e "$dir/.made" ]; then
    command -v debootstrap >/dev/null || { echo "chroot: debootstrap is missing (apt-get install debootstrap)"; exit 1; }
    rm -rf "$dir"
    mkdir -p "$dir"
    echo "chroot: debootstrap --variant=minbase $release into $dir"
    if ! debootstrap --variant=minbase ${cache:+--cache-dir="$cache/debootstrap"} "$release" "$dir" \
        >"$dir.debootstrap.log" 2>&1; then
        tail -n 20 "$dir.debootstrap.log"
        echo "chroot: the archive cannot bootstrap $release today"
        exit 100
    fi
    touch "$dir/.made"
fi
cp -L /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true

mounted=()
unmount() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
}
trap unmount EXIT
bind() { # bind HOST_PATH PATH_INSIDE
    mkdir -p "$dir$2"
    mountpoint -q "$dir$2" && return 0
    mount --rbind "$1" "$dir$2"
    mount --make-rslave "$dir$2"
    mounted+=("$dir$2")
}
bind /proc /proc
bind /sys /sys
bind /dev /dev
bind "$src" /src
[ -z "${SPI_TOOLS_CHROOT_BIND:-}" ] || bind "$SPI_TOOLS_CHROOT_BIND" "$SPI_TOOLS_CHROOT_BIND"
[ -z "$cache" ] || bind "$cache" "$cache"

run() { chroot "$dir" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 CI="${CI:-}" "$@"; }

if [ "${1:-}" = --install ]; then
    shift
    if ! run apt-get "${apt_opts[@]}" update -qq >"$dir.apt.log" 2>&1 ||
        ! run apt-get "${apt_opts[@]}" install -y -qq "$@" >>"$dir.apt.log" 2>&1; then
        grep -E '^(E|W):|Depends:|but it is not' "$dir.apt.log" | head -n 20
        echo "chroot: $release's archive cannot install: $* (see $dir.apt.log)"
        exit 100
    fi
    # A kept package cache drops what the archive no longer has.
    [ -z "$cache" ] || run apt-get "${apt_opts[@]}" autoclean -qq >>"$dir.apt.log" 2>&1 || true
    exit 0
fi
[ $# -gt 0 ] || set -- /bin/bash -l
run "$@"
