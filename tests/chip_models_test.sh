#!/bin/sh
# SPDX-License-Identifier: MIT
# chip_models_test.sh SOURCE_DIR: the CHIP MODELS tables of spidev-sim(1)
# and spidev_sim(4) are man/chip-models.roff as man/update-chip-models.sh
# puts it there; and, in a copy of man/, the script's --check fails on a page
# whose table was edited by hand, naming that page alone, and the script
# then puts the page back as it was.
set -eu
man=$1/man
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

"$man/update-chip-models.sh" --check || fail "a page's CHIP MODELS differs from man/chip-models.roff: run man/update-chip-models.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$man/chip-models.roff" "$man/update-chip-models.sh" "$man/spidev-sim.1" "$man/spidev_sim.4" "$tmp/"
"$tmp/update-chip-models.sh" >/dev/null # in step, whatever the tree's pages are
for page in spidev-sim.1 spidev_sim.4; do
    cp "$tmp/$page" "$tmp/$page.orig"
    # The first line of the region, edited.
    awk 'edit { $0 = $0 " (edited)"; edit = 0 } /^\.\\" BEGIN chip-models/ { edit = 1 } { print }' \
        "$tmp/$page.orig" >"$tmp/$page"
    cmp -s "$tmp/$page" "$tmp/$page.orig" && fail "$page: no BEGIN chip-models marker to edit after"
    rc=0
    "$tmp/update-chip-models.sh" --check 2>"$tmp/err" || rc=$?
    [ "$rc" = 1 ] || fail "$page edited: --check ended with $rc, not 1"
    grep -q "/$page:" "$tmp/err" || fail "$page edited: --check did not name it: $(cat "$tmp/err")"
    [ "$(wc -l <"$tmp/err")" = 1 ] || fail "$page edited: --check named more than it: $(cat "$tmp/err")"
    "$tmp/update-chip-models.sh" >/dev/null || fail "$page edited: the update failed"
    cmp -s "$tmp/$page" "$tmp/$page.orig" || fail "$page edited: the update did not restore it"
    "$tmp/update-chip-models.sh" --check || fail "$page: --check fails after the update"
done

# A page without its END marker is an error, not a table to write.
grep -v '^\.\\" END chip-models$' "$tmp/spidev_sim.4.orig" >"$tmp/spidev_sim.4"
cp "$tmp/spidev_sim.4" "$tmp/spidev_sim.4.broken"
rc=0
"$tmp/update-chip-models.sh" 2>"$tmp/err" || rc=$?
[ "$rc" = 2 ] || fail "no END marker: the update ended with $rc, not 2"
grep -q 'spidev_sim.4: no END marker' "$tmp/err" || fail "no END marker: $(cat "$tmp/err")"
cmp -s "$tmp/spidev_sim.4" "$tmp/spidev_sim.4.broken" || fail "no END marker: the page was written"
cmp -s "$tmp/spidev_sim.4" "$tmp/spidev_sim.4.orig" && fail "no END marker: none was removed"

[ "$status" = 0 ] && echo "chip-models tables: in step, and a drift is caught"
exit "$status"
