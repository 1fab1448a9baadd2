#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# shellcheck shell=dash
# /init of the real-client guest: this machine's root (shared read-only over
# 9p) at /host, runs the table /clients against the spidev_sim module (the
# clients run in a chroot of /host, see the wrappers in /bin), prints one
# record per scenario between markers on the console, then powers the
# machine off. $scenarios (from the kernel command line) picks scenarios by
# name.
# shellcheck source=tests/kernel-model/guest-init.sh
. /lib/guest-init.sh
share_host
ready
# shellcheck source=tests/kernel-model/scenario.sh
. /scenario.sh
run_table guest /clients "${scenarios:-.}"
finish
