#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# shellcheck disable=SC2034 # the dbk_ variables are for the scripts that source this
#
# debug-kernel.sh: the kernel-model tests' debug kernel (KASAN, lockdep,
# object and list debugging, kmemleak, hung tasks), built from Debian's
# linux-source-6.12 package: `make tinyconfig` plus the fragment
# debug-kernel.config beside this script, everything built in. Run, it
# builds (or finds) the kernel and prints where; sourced (after
# debian-kernel.sh), dbk_build does the same and sets
#
#   dbk_dir       the finished build in the cache, also the kernel build
#                 folder a module builds against (make -C DIR M=... modules)
#   dbk_vmlinux   the ELF image an amd64 guest boots by PVH (dbk_bzimage beside)
#   dbk_release   its release (uname -r)
#   dbk_modules   its lib/modules/RELEASE (modules.builtin; no module files)
#   dbk_key       the cache key: the package's version, the fragment's hash,
#                 the compiler's version
#
# The build lives in $dk_cache/debug/VERSION-HASH (the kernel cache of
# debian-kernel.sh), made under a lock in a temporary folder renamed when
# complete: a killed build leaves nothing a later run takes as finished.
# Needs linux-source-6.12 (its tarball in /usr/src) and bc bison flex
# libelf-dev libssl-dev dwarves gcc make.

dbk_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dbk_fragment=$dbk_here/debug-kernel.config
dbk_source_pkg=linux-source-6.12

# dbk_check_config CONFIG: every option the fragment sets is in CONFIG as
# written, every one it turns off is off (merge_config.sh only warns).
dbk_check_config() {
    local line name missing=''
    while IFS= read -r line; do
        case $line in
        CONFIG_*=*) grep -qxF "$line" "$1" || missing+=" $line (got: $(grep -E "^(# )?${line%%=*}[= ]" "$1" || echo absent))" ;;
        '# CONFIG_'*' is not set')
            name=${line#\# }
            name=${name%% *}
            ! grep -q "^$name=" "$1" || missing+=" $line (got: $(grep "^$name=" "$1"))" ;;
        esac
    done <"$dbk_fragment"
    [ -z "$missing" ] || { echo "the debug kernel's .config lacks:$missing"; return 1; }
}

# dbk_missing: what the build lacks on this machine, one line; nothing when
# all is there.
dbk_missing() {
    local tool missing=''
    dpkg-query -W "$dbk_source_pkg" >/dev/null 2>&1 && [ -n "$(dbk_tarball)" ] || missing+=" $dbk_source_pkg"
    for tool in make:make gcc:gcc bc:bc bison:bison flex:flex pahole:dwarves; do
        command -v "${tool%%:*}" >/dev/null || missing+=" ${tool#*:}"
    done
    [ -e /usr/include/libelf.h ] || missing+=" libelf-dev"
    [ -e /usr/include/openssl/ssl.h ] || missing+=" libssl-dev"
    [ -z "$missing" ] || echo "the debug kernel's build needs (apt-get install)$missing"
}

dbk_tarball() { find /usr/src -maxdepth 1 -name "$dbk_source_pkg.tar.*" -print -quit; }

dbk_build() {
    local version tarball base source key tmp started gcc_version missing
    missing=$(dbk_missing)
    [ -z "$missing" ] || { echo "$missing"; return 1; }
    version=$(dpkg-query -W -f='${Version}' "$dbk_source_pkg")
    tarball=$(dbk_tarball)
    gcc_version=$(gcc --version | head -n 1)
    key=$( { sha256sum <"$dbk_fragment"; echo "$gcc_version"; } | sha256sum | cut -c1-12)
    dbk_key="$version $key ($gcc_version)"
    base=$dk_cache/debug
    dbk_dir=$base/$version-$key
    source=$base/source-$version/$dbk_source_pkg
    mkdir -p "$base"
    exec 8>"$base/.lock"
    flock 8
    if [ ! -e "$dbk_dir/.done" ]; then
        started=$SECONDS
        if [ ! -d "$source" ]; then
            echo "unpacking $tarball"
            tmp=$(mktemp -d "$base/.source.XXXXXX")
            tar -xf "$tarball" -C "$tmp"
            mv "$tmp" "$base/source-$version"
        fi
        # A killed build's folder (nobody else builds while the lock is held).
        rm -rf "$base"/.build-* "$base"/.source.*
        tmp=$(mktemp -d "$base/.build-$version-$key.XXXXXX")
        echo "building the debug kernel ($dbk_key) in $tmp, log in $tmp/build.log"
        if ! {
            make -C "$source" O="$tmp" tinyconfig &&
                "$source/scripts/kconfig/merge_config.sh" -m -O "$tmp" "$tmp/.config" "$dbk_fragment" &&
                make -C "$source" O="$tmp" olddefconfig
        } >"$tmp/build.log" 2>&1; then
            tail -n 20 "$tmp/build.log"
            flock -u 8
            return 1
        fi
        dbk_check_config "$tmp/.config" || { flock -u 8; return 1; }
        if ! {
            make -C "$source" O="$tmp" -j"$(nproc)" all &&
                make -C "$source" O="$tmp" INSTALL_MOD_PATH="$tmp/install" modules_install
        } >>"$tmp/build.log" 2>&1; then
            grep -E 'error|Error' "$tmp/build.log" | head -n 20
            tail -n 20 "$tmp/build.log"
            flock -u 8
            return 1
        fi
        touch "$tmp/.done"
        rm -rf "$dbk_dir"
        mv "$tmp" "$dbk_dir"
        echo "debug kernel built in $((SECONDS - started)) s: $dbk_dir"
    fi
    flock -u 8
    dbk_vmlinux=$dbk_dir/vmlinux
    dbk_bzimage=$dbk_dir/arch/x86/boot/bzImage
    dbk_release=$(cat "$dbk_dir/include/config/kernel.release")
    dbk_modules=$dbk_dir/install/lib/modules/$dbk_release
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    # shellcheck source=tests/requires.sh
    . "$dbk_here/../requires.sh"
    # shellcheck source=tests/kernel-model/debian-kernel.sh
    . "$dbk_here/debian-kernel.sh"
    missing=$(dbk_missing)
    [ -z "$missing" ] || skip "$missing"
    dbk_build
    echo "key:     $dbk_key"
    echo "release: $dbk_release"
    echo "build:   $dbk_dir"
    echo "vmlinux: $dbk_vmlinux ($(du -h "$dbk_vmlinux" | cut -f1))"
    echo "bzImage: $dbk_bzimage ($(du -h "$dbk_bzimage" | cut -f1))"
fi
