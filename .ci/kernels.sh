#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# kernels.sh: the kernel module's own CI steps, called by .ci/run (as root,
# on the machine's Debian release, bookworm):
#   1. the module built with W=1 C=1 (sparse) and through dkms against the
#      PREEMPT_RT amd64 kernels (rt-amd64) of this release (6.1) and of
#      bookworm-backports (6.12); the stock ones get the same checks later
#      from the DKMS package itself (.ci/run, step "packages");
#   2. the same inside a sid chroot against sid's kernel (7.x), whose headers
#      need sid's compiler (skipped with one line when the archive cannot
#      deliver sid today);
#   3. the kernel-model tests of the armhf and arm64 suites set to boot
#      bookworm-backports' kernels too (SPI_TOOLS_KERNEL_RELEASES in the
#      presets' build folders, kept when .ci/run runs the workflows), and the
#      native suite's also on the debug kernel (SPI_TOOLS_DEBUG_KERNEL). The
#      native suite boots no bookworm-backports kernel: amd64 6.12 is booted
#      by the debug kernel (Debian's 6.12 source) and, stock and PREEMPT_RT,
#      by the Debian 13 root of .ci/releases.sh, so a third 6.12 would prove
#      nothing new; its module builds (step 1 here) stay.
# Downloads stay in $SPI_TOOLS_KERNEL_CACHE for every later step.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
step() { echo; echo "=== kernels: $* (at $((SECONDS - start)) s)"; }
extra_releases=${SPI_TOOLS_CI_KERNEL_RELEASES:-bookworm-backports}
export SPI_TOOLS_KERNEL_CACHE=${SPI_TOOLS_KERNEL_CACHE:-$HOME/.cache/spi-converter-tools/kernel}
export SPI_TOOLS_REQUIRE_ALL=1
mkdir -p "$SPI_TOOLS_KERNEL_CACHE"

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends qemu-system-x86 qemu-system-arm cpio busybox-static \
    xz-utils zstd gzip dwarves dkms sparse make gcc debootstrap kmod udev \
    bc bison flex libelf-dev libssl-dev linux-source-6.12 >/dev/null

host_release=$(tests/kernel-model/run.sh --host-release)
for release in "$host_release" $extra_releases; do
    step "module against $release's rt amd64 kernel (kbuild W=1 C=1, dkms build)"
    sim/kernel/check-build.sh --kind rt "$release"
done

step "module against sid's amd64 kernel in a sid chroot (kbuild W=1 C=1, dkms build)"
sid_root=${SPI_TOOLS_CI_CHROOTS:-/var/tmp/spi-chroots}/ci-sid
status=0
.ci/chroot.sh sid "$sid_root" --install gcc make sparse dwarves dkms kmod linux-headers-amd64 || status=$?
if [ "$status" -eq 0 ]; then
    SPI_TOOLS_CHROOT_BIND=$SPI_TOOLS_KERNEL_CACHE .ci/chroot.sh sid "$sid_root" \
        env SPI_TOOLS_KERNEL_CACHE="$SPI_TOOLS_KERNEL_CACHE" SPI_TOOLS_REQUIRE_ALL=1 /src/sim/kernel/check-build.sh sid
elif [ "$status" -eq 100 ]; then
    echo "SKIP: sid's archive cannot deliver the headers today"
else
    exit "$status"
fi

step "kernel-model guests: this release's kernels and $extra_releases's"
# The armhf-time64 suite boots this release's kernels only: the same
# kernels as the armhf suite's, with the other time ABI of the tools.
cmake --preset test -DSPI_TOOLS_KERNEL_RELEASES= -DSPI_TOOLS_DEBUG_KERNEL=ON >/dev/null
for preset in armhf arm64; do
    cmake --preset "$preset" -DSPI_TOOLS_KERNEL_RELEASES="${extra_releases// /;}" >/dev/null
done
echo "kernel-model tests set up: native $host_release and debug; armhf, arm64 $host_release $extra_releases"
