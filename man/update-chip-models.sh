#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# update-chip-models.sh [--check]: copies man/chip-models.roff, the table of
# what the chip models do and do not model, into the CHIP MODELS section of
# spidev-sim.1 and spidev_sim.4 (the pages beside this script), between the
# lines
#   .\" BEGIN chip-models: generated from man/chip-models.roff by man/update-chip-models.sh; edit that file
#   .\" END chip-models
# The fragment's comment lines at its top are not copied. A page whose
# markers are missing, repeated or out of order is an error (status 2).
# With --check nothing is written: status 1, naming each page whose region
# differs from the fragment, 0 when both match.
set -euo pipefail

check=0
case ${1-} in
    --check) check=1 ;;
    '') ;;
    *)
        echo "usage: $0 [--check]" >&2
        exit 2
        ;;
esac
dir=$(dirname "$0")
fragment=$dir/chip-models.roff
begin='.\" BEGIN chip-models: generated from man/chip-models.roff by man/update-chip-models.sh; edit that file'
end='.\" END chip-models'

# The fragment from its first line that is no comment on.
body=$(awk 'copy || !/^\.\\"/ { copy = 1; print }' "$fragment")
if [ -z "$body" ]; then
    echo "$fragment: nothing but comments" >&2
    exit 2
fi

# PAGE with the region between its markers replaced by the fragment.
spliced() {
    BODY=$body BEGIN_MARK=$begin END_MARK=$end awk -v page="$1" '
        BEGIN { begin = ENVIRON["BEGIN_MARK"]; end = ENVIRON["END_MARK"] }
        $0 == begin { if (state != 0) { bad = "a second BEGIN"; exit } state = 1; print; print ENVIRON["BODY"]; next }
        $0 == end { if (state != 1) { bad = state == 2 ? "a second END" : "END before BEGIN"; exit } state = 2; print; next }
        state != 1 { print }
        END {
            if (bad == "" && state != 2) bad = state == 0 ? "no BEGIN marker" : "no END marker"
            if (bad != "") { print page ": " bad " of the chip-models region" > "/dev/stderr"; exit 2 }
        }' "$1"
}

status=0
for page in "$dir/spidev-sim.1" "$dir/spidev_sim.4"; do
    new=$(mktemp "$page.XXXXXX")
    trap 'rm -f "$new"' EXIT
    spliced "$page" >"$new"
    if cmp -s "$page" "$new"; then
        rm -f "$new"
    elif [ "$check" = 1 ]; then
        echo "$page: its CHIP MODELS table differs from $fragment (run $0)" >&2
        rm -f "$new"
        status=1
    else
        chmod --reference="$page" "$new"
        mv "$new" "$page"
        echo "updated $page"
    fi
    trap - EXIT
done
exit "$status"
