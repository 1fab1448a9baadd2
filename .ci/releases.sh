#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# releases.sh [RELEASE...]: the project on other Debian releases (default:
# trixie and sid), each in a fresh minimal root made by .ci/chroot.sh under
# $SPI_TOOLS_CI_ROOTS (default /var/tmp/spi-tools-ci), as a person following
# the README's quick start would go:
#   1. install the demo packages, run `cmake --workflow --preset demo`, then
#      check `cmake --install` after it (tests/install_layout.sh);
#   2. install the test-suite packages and run `cmake --workflow --preset
#      test` with SPI_TOOLS_REQUIRE_ALL=1: nothing may be skipped;
#   3. trixie only: the same suite built by clang (C and C++) with -Werror (the
#      kernel-model guests left out: they test the kernel module, which
#      kbuild builds with gcc either way).
# Any fault of ours (configure, build, test) fails the job. So does an archive
# that cannot deliver, except sid's, which changes daily: there one line says
# so and the release is passed over.
set -euo pipefail
cd "$(dirname "$0")/.."
roots=${SPI_TOOLS_CI_ROOTS:-/var/tmp/spi-tools-ci}
[ $# -gt 0 ] || set -- trixie sid

# The quick start's two package lists: the tools on the simulator, then the
# whole test suite (GoogleTest, bash-completion for the completion test,
# QEMU, busybox, kernel headers and unpackers for the kernel-model guest).
demo_packages=(cmake make g++)
test_packages=("${demo_packages[@]}" libgtest-dev bash-completion
    qemu-system-x86 cpio busybox-static xz-utils zstd linux-headers-amd64 dpkg-dev dwarves kmod udev
    python3-spidev python3-periphery spi-tools)

# The README's lines, once it has them, must name the same packages: the job
# proves what a reader types. A line with `apt-get install` and libgtest-dev
# is the test suite's; one with `apt-get install` and g++ but no
# libgtest-dev, the demo's.
readme_packages() { # readme_packages demo|test: the sorted package names on the README's line
    local line
    line=$(grep -E 'apt-get install' README.md |
        if [ "$1" = test ]; then grep -E 'libgtest-dev'; else grep -v libgtest-dev | grep -E ' g\+\+( |$)'; fi |
        head -n 1) || true
    sed 's/.*apt-get install//; s/#.*//' <<<"$line" | tr ' ' '\n' | grep -E '^[a-z0-9][a-z0-9.+-]*$' | sort || true
}
check_readme() { # check_readme demo|test PACKAGE...
    local name=$1 ours readme
    shift
    ours=$(printf '%s\n' "$@" | sort)
    readme=$(readme_packages "$name")
    if [ -z "$readme" ]; then
        echo "README has no $name apt-get install line yet; this job installs: $*"
    elif [ "$readme" != "$ours" ]; then
        echo "README's $name line names: $(tr '\n' ' ' <<<"$readme")"
        echo "this job installs:" "$@"
        exit 1
    fi
}
check_readme demo "${demo_packages[@]}"
check_readme test "${test_packages[@]}"

command -v debootstrap >/dev/null || apt-get install -y -qq --no-install-recommends debootstrap >/dev/null

# run_release RELEASE: the three steps above in a fresh root.
run_release() {
    local release=$1 dir=$roots/$1 start=$SECONDS phase=$SECONDS status
    # Called as `run_release || ...`, where errexit does not hold: every step
    # ends the release itself when it fails.
    local -a in_root=(env SPI_TOOLS_CHROOT_CACHE="$roots/cache/$release" .ci/chroot.sh "$release" "$dir")
    took() { echo "$release: $1 in $((SECONDS - phase)) s"; phase=$SECONDS; }
    archive_fault() {
        if [ "$release" = sid ]; then
            echo "$release: the archive cannot deliver today (above); passed over, not a fault of this project"
            return 0
        fi
        echo "$release: the archive cannot deliver (above)"
        return 1
    }

    status=0
    make_root "$release" >"$roots/$release.make.log" 2>&1 || status=$?
    cat "$roots/$release.make.log"
    [ "$status" -ne 100 ] || { archive_fault; return; }
    [ "$status" -eq 0 ] || return "$status"
    took "minimal root"

    # The sources as a fresh clone has them, in the root's own folder: the
    # presets' build trees must not meet the host's.
    mkdir -p "$dir/root/src"
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ ! -e "$f" ] || printf '%s\0' "$f"; done |
        tar --null -T - -c | tar -x -C "$dir/root/src" || return 1
    # The guests' downloads and unpacked kernels outlive the root, in the
    # release's cache beside the roots (as the packages do, see make_root), as
    # a developer's own cache would: a fresh root need not fetch the same
    # kernels again.
    local kcache=$roots/cache/$release/kernel
    mkdir -p "$kcache"
    local -a run=("${in_root[@]}" env SPI_TOOLS_REQUIRE_ALL=1 CMAKE_BUILD_PARALLEL_LEVEL=2
        SPI_TOOLS_KERNEL_CACHE="$kcache" bash -ec)

    "${in_root[@]}" --install "${demo_packages[@]}" || status=$?
    [ "$status" -ne 100 ] || { archive_fault; return; }
    [ "$status" -eq 0 ] || return "$status"
    took "demo packages"
    "${run[@]}" 'cd /root/src && cmake --workflow --preset demo >build-demo.log 2>&1 ||
        { tail -n 30 build-demo.log; exit 1; }
        tests/install_layout.sh build/demo build/demo-staging >/dev/null
        g++ --version | head -n 1; cmake --version | head -n 1' || return 1
    took "demo workflow and install"

    "${in_root[@]}" --install "${test_packages[@]}" || status=$?
    [ "$status" -ne 100 ] || { archive_fault; return; }
    [ "$status" -eq 0 ] || return "$status"
    took "test-suite packages"
    # shellcheck disable=SC2016 # expanded in the root
    "${run[@]}" 'cd /root/src && if cmake --workflow --preset test >build-test.log 2>&1
        then sed -n "/tests passed/,\$p" build-test.log; else tail -n 80 build-test.log; exit 1; fi' || return 1
    took "test workflow"

    if [ "$release" = trixie ]; then
        "${in_root[@]}" --install clang || status=$?
        [ "$status" -eq 0 ] || return "$status"
        # shellcheck disable=SC2016 # expanded in the root
        "${run[@]}" 'cd /root/src && clang++ --version | head -n 1
            CC=clang CXX=clang++ cmake --preset test -B build/clang >/dev/null
            cmake --build build/clang >build-clang.log 2>&1 || { grep -E "error|warning" build-clang.log | head -n 40; exit 1; }
            cd build/clang
            if ctest -j2 --timeout 600 --output-on-failure -LE kernel-model >../../build-clang-test.log 2>&1
            then sed -n "/tests passed/,\$p" ../../build-clang-test.log; else tail -n 80 ../../build-clang-test.log; exit 1; fi' || return 1
        took "clang build and suite"
    fi
    echo "$release: passed in $((SECONDS - start)) s"
}

# make_root RELEASE: a fresh minimal root, as .ci/chroot.sh makes it (its
# exit status); never removes an old one with anything still mounted in it.
# The packages it and the steps above download stay in $roots/cache/RELEASE.
make_root() {
    local dir=$roots/$1
    if grep -qF " $dir/" /proc/mounts; then
        echo "$1: something is still mounted under $dir; not removing it"
        return 1
    fi
    rm -rf --one-file-system "$dir" "$dir.debootstrap.log" "$dir.apt.log" || return 1
    SPI_TOOLS_CHROOT_CACHE=$roots/cache/$1 .ci/chroot.sh "$1" "$dir" true || return
}
# All releases at once, each into its own log, shown whole when it ends: a
# root spends much of its time on downloads, package installs and waiting
# guests, which the other's builds and guests fill.
mkdir -p "$roots"
declare -A runner
for release in "$@"; do
    { run_release "$release" || exit; } >"$roots/$release.run.log" 2>&1 &
    runner[$release]=$!
done

failed=()
for release in "$@"; do
    status=0
    wait "${runner[$release]}" || status=$?
    echo "=== $release (fresh minimal root in $roots/$release)"
    cat "$roots/$release.run.log"
    [ "$status" -eq 0 ] || failed+=("$release")
done
[ ${#failed[@]} -eq 0 ] || { echo "failed: ${failed[*]}"; exit 1; }
