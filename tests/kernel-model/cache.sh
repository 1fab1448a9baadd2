#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cache.sh LIST
#
# Fills the kernel download cache ($SPI_TOOLS_KERNEL_CACHE) for the guest
# tests of one build folder before any of them runs (CTest's fixture
# kernel_cache). Each line of LIST is a test's name and its command, its
# words in single quotes; each command runs with SPI_TOOLS_PREPARE_ONLY=1 and
# so ends where its guest would boot, with the release's package lists, the
# kernel, its headers, busybox and the module built in the cache. The
# preparations run one after another (they share the cache's lock anyway);
# the guests then run side by side without waiting on each other's downloads.
# A test whose preparation skips (exit 77: something missing) is left to say
# so itself; any other failure fails this, with that preparation's output.
set -euo pipefail
if [ $# -ne 1 ] || [ ! -r "$1" ]; then echo "usage: cache.sh LIST"; exit 2; fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed=0
while IFS= read -r line; do
    [ -n "$line" ] || continue
    eval "set -- $line"
    name=$1
    shift
    start=$SECONDS
    status=0
    SPI_TOOLS_PREPARE_ONLY=1 timeout 2400 "$@" >"$log" 2>&1 </dev/null || status=$?
    case $status in
    0) echo "$name: $(grep -h '^ready: ' "$log" | tail -n 1 | sed 's/^ready: //') ($((SECONDS - start)) s)" ;;
    77) echo "$name: $(tail -n 1 "$log")" ;;
    *)
        echo "FAIL: $name: its preparation ended with status $status after $((SECONDS - start)) s:"
        cat "$log"
        failed=$((failed + 1)) ;;
    esac
done <"$1"
[ "$failed" -eq 0 ] || exit 1
