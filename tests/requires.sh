# SPDX-License-Identifier: MIT
# shellcheck shell=bash
#
# Sourced by the test scripts that need more than the build does (QEMU, a
# cross toolchain, downloads from the package archive). A test that finds
# something missing skips with one line naming it and the Debian package
# that brings it, and exits 77, which CTest counts as skipped
# (SKIP_RETURN_CODE 77). With SPI_TOOLS_REQUIRE_ALL=1 in the environment, as
# CI sets it, the same line is a failure instead: exit 1.

# skip REASON: end the test as skipped (or failed, when everything is required).
skip() {
    if [ "${SPI_TOOLS_REQUIRE_ALL:-0}" = 1 ]; then
        echo "FAIL: $* (SPI_TOOLS_REQUIRE_ALL=1: nothing may be missing)"
        exit 1
    fi
    echo "SKIP: $*"
    exit 77
}

# need_command COMMAND PACKAGE: skip unless COMMAND is on the PATH.
need_command() {
    command -v "$1" >/dev/null 2>&1 || skip "needs $1 (apt-get install $2)"
}

# need_path PATH PACKAGE: skip unless PATH exists.
need_path() {
    [ -e "$1" ] || skip "needs $1 (apt-get install $2)"
}

# gl_prepared WHAT: with $SPI_TOOLS_PREPARE_ONLY set (tests/kernel-model/cache.sh
# fills the download cache before the guest tests run), a guest test ends
# once everything it boots is in the cache, before the boot.
gl_prepared() {
    [ -z "${SPI_TOOLS_PREPARE_ONLY:-}" ] || { echo "ready: $*"; exit 0; }
}
