# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# shellcheck disable=SC2034 # the dk_ variables are for the scripts that source this
#
# Sourced (after tests/requires.sh): Debian's kernels of any release, their
# headers ready for an out-of-tree module build, and busybox-static, fetched
# with apt from the archive the machine's own apt configuration names, into
# $dk_cache, without touching the machine's apt state and without root.
#
#   dk_host_release            the machine's own release (bookworm, trixie, sid, ...)
#   dk_lists RELEASE           apt lists of RELEASE in the cache (refreshed twice a day);
#                              sets the array dk_apt (options for apt-get and apt-cache)
#   dk_resolve FLAVOUR ARCH    dk_version (6.1.0-58-amd64), dk_abi, dk_image_pkg, dk_gcc
#                              (the compiler the headers were made for), dk_gcc_pkg; FLAVOUR
#                              amd64, armmp, arm64, or a real-time one (rt-amd64, rt-arm64:
#                              PREEMPT_RT, headers with their own -common-rt part)
#   dk_headers                 dk_headers_dir: installed headers of dk_version, or the
#                              headers, their -common part and kbuild unpacked together
#   dk_kernel                  dk_kernel_dir (image, and modules where split) and dk_vmlinuz
#   dk_unpacked PACKAGE ARCH   folder holding that package unpacked (once)
#
# A release is a suite of the archive: a stable codename (its -updates and
# -security suites come along), CODENAME-backports, or sid.

dk_cache=${SPI_TOOLS_KERNEL_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/spi-converter-tools/kernel}

dk_host_release() {
    local codename='' suites
    codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
    # Testing and unstable both say "CODENAME/sid" in debian_version and
    # name testing's codename in os-release (or nothing): apt's own suites
    # tell unstable apart.
    if [ -z "$codename" ] || grep -q '/sid$' /etc/debian_version 2>/dev/null; then
        # shellcheck disable=SC2016
        suites=$(apt-get indextargets --format '$(RELEASE)' 2>/dev/null | sort -u)
        if [ -z "$codename" ] || grep -qxE 'sid|unstable' <<<"$suites"; then
            codename=sid
        fi
    fi
    echo "$codename"
}

# dk_sources RELEASE: the source lines of RELEASE, from the archives the
# machine's apt configuration uses (its main archive and security archive).
dk_sources() {
    local targets main security archs
    # shellcheck disable=SC2016
    targets=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null | sort -u)
    main=$(awk '$2 !~ /-security$/ { print $1; exit }' <<<"$targets")
    security=$(awk '$2 ~ /-security$/ { print $1; exit }' <<<"$targets")
    [ -n "$main" ] || return 1
    archs=$(printf '%s\n' "$(dpkg --print-architecture)" amd64 armhf arm64 | awk '!seen[$0]++' | paste -sd,)
    case $1 in
    sid | unstable | *-backports) echo "deb [arch=$archs] $main $1 main" ;;
    *)
        echo "deb [arch=$archs] $main $1 main"
        echo "deb [arch=$archs] $main $1-updates main"
        [ -z "$security" ] || echo "deb [arch=$archs] $security $1-security main" ;;
    esac
}

dk_lists() {
    local release=$1 dir=$dk_cache/apt/$1 arch
    dk_release=$release
    mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
    dk_apt=(-o "Dir::Etc::sourcelist=$dir/sources.list" -o Dir::Etc::sourceparts=- -o "Dir::State::Lists=$dir/lists"
        -o "Dir::Cache=$dir/cache" -o Acquire::Languages=none -o Acquire::Check-Valid-Until=false)
    # The package cache is kept beside the lists: without it every apt-cache
    # call parses the whole lists again (seconds each), and some apt
    # configurations (container images) switch the cache files off.
    dk_apt+=(-o Dir::Cache::pkgcache=pkgcache.bin -o Dir::Cache::srcpkgcache=srcpkgcache.bin)
    for arch in amd64 armhf arm64; do dk_apt+=(-o "APT::Architectures::=$arch"); done
    # apt run as root hands downloads to its _apt user, who cannot write here.
    [ "$(id -u)" != 0 ] || dk_apt+=(-o APT::Sandbox::User=root)
    if [ ! -s "$dir/sources.list" ]; then
        dk_sources "$release" >"$dir/sources.list" || { rm -f "$dir/sources.list"; skip "no Debian archive in the machine's apt configuration"; }
    fi
    if [ "${2:-}" = refresh ] || [ -z "$(find "$dir/.updated" -mmin -720 2>/dev/null)" ]; then
        if apt-get "${dk_apt[@]}" update -qq >"$dir/update.log" 2>&1; then
            touch "$dir/.updated"
        elif [ ! -e "$dir/.updated" ]; then
            skip "the package archive cannot serve $release ($(grep -m 1 -E '^(E|Err):' "$dir/update.log" || echo 'apt-get update failed'))"
        fi
    fi
}

dk_resolve() {
    local flavour=$1 arch=$2 headers_depends n
    dk_arch=$arch
    dk_image_pkg=$(apt-cache "${dk_apt[@]}" depends "linux-image-$flavour:$arch" 2>/dev/null |
        sed -n "s/.*Depends: \(linux-image-[^ :]*-$flavour\)\(:$arch\)\{0,1\}\$/\1/p" | head -n 1)
    [ -n "$dk_image_pkg" ] || { echo "cannot resolve linux-image-$flavour:$arch in the lists of the release"; return 1; }
    dk_version=${dk_image_pkg#linux-image-}   # 6.1.0-58-armmp
    dk_abi=${dk_version%-"$flavour"}          # 6.1.0-58
    headers_depends=$(apt-cache "${dk_apt[@]}" depends "linux-headers-$dk_version:$arch" 2>/dev/null)
    dk_kbuild_pkg=$(sed -n 's/^ *Depends: <\{0,1\}\(linux-kbuild-[^ :>]*\).*/\1/p' <<<"$headers_depends" | head -n 1)
    # linux-headers-ABI-common, or -common-rt for the real-time flavours.
    dk_common_pkg=$(sed -n 's/^ *Depends: <\{0,1\}\(linux-headers-[^ :>]*-common[^ :>]*\).*/\1/p' <<<"$headers_depends" | head -n 1)
    [ -n "$dk_common_pkg" ] || dk_common_pkg=linux-headers-$dk_abi-common
    # gcc-12 (linux-compiler-gcc-12-x86 on 6.1), gcc-14, gcc-16-for-host
    n=$(grep -oE '(gcc|compiler-gcc)-[0-9]+' <<<"$headers_depends" | head -n 1 | grep -oE '[0-9]+$')
    [ -n "$n" ] || { echo "cannot tell the compiler of linux-headers-$dk_version:$arch"; return 1; }
    case $arch/$(dpkg --print-architecture) in
    amd64/amd64) dk_gcc=x86_64-linux-gnu-gcc-$n dk_gcc_pkg=gcc-$n dk_cross=() ;;
    armhf/*) dk_gcc=arm-linux-gnueabihf-gcc-$n dk_gcc_pkg=gcc-$n-arm-linux-gnueabihf
        dk_cross=(ARCH=arm CROSS_COMPILE=arm-linux-gnueabihf-) ;;
    arm64/*) dk_gcc=aarch64-linux-gnu-gcc-$n dk_gcc_pkg=gcc-$n-aarch64-linux-gnu
        dk_cross=(ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu-) ;;
    *) echo "no compiler known for $arch kernels on this machine"; return 1 ;;
    esac
}

# dk_fetch PACKAGE ARCH: the cached .deb, downloaded when missing (with the
# lists refreshed once when the archive no longer holds the listed version).
dk_fetch() {
    local deb
    mkdir -p "$dk_cache/debs"
    deb=$(find "$dk_cache/debs" -maxdepth 1 -name "$1_*_$2.deb" | sort | tail -n 1)
    if [ -z "$deb" ]; then
        if ! (cd "$dk_cache/debs" && apt-get "${dk_apt[@]}" download -q "$1:$2" >/dev/null 2>&1); then
            dk_lists "$dk_release" refresh
            (cd "$dk_cache/debs" && apt-get "${dk_apt[@]}" download -q "$1:$2" >/dev/null 2>&1) ||
                { echo "cannot download $1:$2" >&2; return 1; }
        fi
        deb=$(find "$dk_cache/debs" -maxdepth 1 -name "$1_*_$2.deb" | sort | tail -n 1)
    fi
    echo "$deb"
}

# dk_unpack DIR PACKAGE:ARCH...: the packages unpacked together into DIR, once.
dk_unpack() {
    local dir=$1 pkg deb
    shift
    [ -e "$dir/.done" ] && return 0
    rm -rf "$dir"
    mkdir -p "$dir"
    for pkg; do
        deb=$(dk_fetch "${pkg%:*}" "${pkg##*:}") || return 1
        dpkg-deb -x "$deb" "$dir"
    done
    touch "$dir/.done"
}

dk_unpacked() {
    dk_unpack "$dk_cache/unpacked/$1-$2" "$1:$2" || return 1
    echo "$dk_cache/unpacked/$1-$2"
}

# dk_busybox ARCH: path of busybox-static's program for ARCH (in /bin up to
# Debian 12, in /usr/bin from Debian 13 on).
dk_busybox() {
    local dir
    dir=$(dk_unpacked busybox-static "$1") || return 1
    if [ -x "$dir/bin/busybox" ]; then echo "$dir/bin/busybox"; else echo "$dir/usr/bin/busybox"; fi
}

dk_headers() {
    local tree=$dk_cache/headers/$dk_version-$dk_arch
    dk_headers_dir=/usr/src/linux-headers-$dk_version
    [ "$dk_arch" = "$(dpkg --print-architecture)" ] && [ -e "$dk_headers_dir/.config" ] && return 0
    # The kbuild programs run here: the machine's architecture.
    dk_unpack "$tree" "linux-headers-$dk_version:$dk_arch" "$dk_common_pkg:all" \
        "$dk_kbuild_pkg:$(dpkg --print-architecture)" || return 1
    dk_headers_dir=$tree/usr/src/linux-headers-$dk_version
    # The -common part and the output folder are named by absolute paths.
    sed -i "s|\([ =]\)/usr/src/|\1$tree/usr/src/|g" "$dk_headers_dir/Makefile"
}

dk_kernel() {
    local dir=$dk_cache/kernels/$dk_version-$dk_arch
    # From 7.x the image package only depends on the kernel (linux-binary-*)
    # and its modules (linux-modules-*).
    local pkgs=("$dk_image_pkg:$dk_arch") dep
    for dep in $(apt-cache "${dk_apt[@]}" depends "$dk_image_pkg:$dk_arch" 2>/dev/null |
        sed -n "s/^ *Depends: \(linux-\(binary\|modules\)-$dk_version\)\(:.*\)\{0,1\}$/\1/p"); do
        pkgs+=("$dep:$dk_arch")
    done
    dk_unpack "$dir" "${pkgs[@]}" || return 1
    dk_kernel_dir=$dir
    dk_vmlinuz=$dir/boot/vmlinuz-$dk_version
    [ -e "$dk_vmlinuz" ] || dk_vmlinuz=$dir/usr/lib/modules/$dk_version/vmlinuz
    [ -e "$dk_vmlinuz" ] || { echo "no vmlinuz in $dk_image_pkg"; return 1; }
    dk_modules_dir=$dir/lib/modules/$dk_version
    [ -d "$dk_modules_dir" ] || dk_modules_dir=$dir/usr/lib/modules/$dk_version
}

# dk_decompressor: the command that unpacks the kernel's own compressed
# image (its CONFIG_KERNEL_* choice) and the package that has it.
dk_decompressor() {
    case $(grep -m 1 -oE '^CONFIG_KERNEL_(GZIP|XZ|ZSTD|LZMA|BZIP2|LZO|LZ4)=y' "$dk_headers_dir/.config") in
    CONFIG_KERNEL_GZIP=y) printf '%s\n' 'gzip -dc:gzip:\x1f\x8b\x08' ;;
    CONFIG_KERNEL_XZ=y) printf '%s\n' 'xz -dc:xz-utils:\xfd7zXZ\x00' ;;
    CONFIG_KERNEL_ZSTD=y) printf '%s\n' 'zstd -dc:zstd:\x28\xb5\x2f\xfd' ;;
    CONFIG_KERNEL_LZMA=y) printf '%s\n' 'xz -dc -F lzma:xz-utils:\x5d\x00\x00\x00' ;;
    *) echo 'unknown::' ;;
    esac
}

# dk_vmlinux DECOMPRESS MAGIC: dk_vmlinux, the kernel's ELF image (which an
# amd64 guest boots by PVH), unpacked once from dk_vmlinuz by a search for
# the compressed stream, as the kernel's extract-vmlinux does.
dk_vmlinux() {
    local offset
    dk_vmlinux=$dk_kernel_dir/vmlinux
    [ -s "$dk_vmlinux" ] && return 0
    while read -r offset; do
        # shellcheck disable=SC2086
        tail -c +"$((offset + 1))" "$dk_vmlinuz" | $1 >"$dk_vmlinux.part" 2>/dev/null || true
        if [ "$(head -c 4 "$dk_vmlinux.part" | od -An -c | tr -d ' ')" = '177ELF' ]; then
            mv "$dk_vmlinux.part" "$dk_vmlinux"
            return 0
        fi
    done < <(LC_ALL=C grep -aboP "$2" "$dk_vmlinuz" 2>/dev/null | cut -d: -f1)
    rm -f "$dk_vmlinux.part"
    echo "cannot unpack the ELF kernel from $dk_vmlinuz with $1"
    return 1
}

# dk_module_sources SOURCE: the files a build of the module folder SOURCE
# reads, relative to it: its own Kbuild, Makefile and C files, and the C
# sources and headers of ../chips (the chip models it shares with the
# simulator), which the build takes from chips/ (in the source tree a link
# to ../chips).
dk_module_sources() {
    (cd "$1" && find . -type f \( -name Kbuild -o -name Makefile -o -name '*.[ch]' \) ! -name '*.mod.c'
        cd ../chips && find . -maxdepth 1 -name '*.[ch]' ! -name '*.mod.c' | sed 's|^\./|../chips/|') | sort
}

# dk_module SOURCE WORK [NAME [KBUILD_ARG...]]: dk_module, the module of the
# folder SOURCE built against dk_headers_dir as NAME.ko (default spidev_sim;
# another NAME builds the same source as a second module, a twin with its
# own sysfs folder and controllers), once per kernel, source and name (kept
# in the cache); WORK is a scratch folder.
dk_module() {
    local source=$1 name=${3:-spidev_sim} sources key f dir
    local work=$2/$name
    shift 2
    [ $# -eq 0 ] || shift
    sources=$(dk_module_sources "$source")
    key=$( (cd "$source" && for f in $sources; do sha256sum "$f"; done; echo "$dk_version $name") | sha256sum | cut -c1-16)
    dk_module=$dk_cache/modules/$name/$dk_version-$key/$name.ko
    [ -s "$dk_module" ] && return 0
    dir=$work/module
    mkdir -p "$dir"
    (cd "$source" && for f in $sources; do
        to=${f#../}
        mkdir -p "$dir/$(dirname "$to")" && cp "$f" "$dir/$to"
    done)
    if [ "$name" != spidev_sim ]; then
        sed -i "s/spidev_sim\.o/$name.o/; s/spidev_sim-y/$name-y/" "$dir/Kbuild"
    fi
    if ! make -C "$dk_headers_dir" M="$dir" "$@" modules >"$work/module.log" 2>&1; then
        cat "$work/module.log"
        echo "cannot build $name for $dk_version"
        return 1
    fi
    rm -rf "$dk_cache/modules/$name/$dk_version-"*
    mkdir -p "$(dirname "$dk_module")"
    cp "$dir/$name.ko" "$dk_module"
}
