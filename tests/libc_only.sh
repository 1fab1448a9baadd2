#!/bin/sh
# SPDX-License-Identifier: MIT
# Each program given must name libc.so.6 as its one needed library.
status=0
for program in "$@"; do
    needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    if [ "$needed" != "libc.so.6" ]; then
        echo "$program needs: $needed" >&2
        status=1
    else
        echo "$program: libc.so.6 only"
    fi
done
exit $status
