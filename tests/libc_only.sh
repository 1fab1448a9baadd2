#!/bin/sh
# Each program given must name libc.so.6 as its one needed library, besides
# its own dynamic loader (the program interpreter, part of the C library):
# on armhf and arm64 the stack protector's guard value lives in the loader,
# so a hardened program names it too.
status=0
for program in "$@"; do
    loader=$(readelf -l "$program" | sed -n 's|.*Requesting program interpreter: .*/\([^/]*\)\]|\1|p')
    all=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    needed=$(echo "$all" | grep -vFx "$loader")
    if [ "$needed" != "libc.so.6" ]; then
        echo "$program needs: $all" >&2
        status=1
    elif [ "$needed" != "$all" ]; then
        echo "$program: libc.so.6 only, and its loader $loader"
    else
        echo "$program: libc.so.6 only"
    fi
done
exit $status
