#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# udev.sh [--release RELEASE] MODULE_SOURCE DACSET ADCREAD RULES
#
# Access without root on Debian's kernel: boots the kernel-model guest
# (run.sh --shell --host-root) with the spidev_sim module and this machine's
# root shared read-only at /host, where this machine's systemd-udevd applies
# the udev rule file RULES (the tools' package ships it) with a group "spi"
# added. Then checks that both nodes belong to group spi with mode 0660, that
# a user in group spi runs both tools, and that a user outside it gets the
# tools' own "can't open device: Permission denied" (an abort).
set -euo pipefail
# shellcheck source=tests/kernel-model/guest-lib.sh
. "$(dirname "$0")/guest-lib.sh"
gl_options "" "4" "$@"
set -- "${gl_args[@]}"
module_source=$1
dacset=$(realpath "$2")
adcread=$(realpath "$3")
rules=$(realpath "$4")
need_command udevadm udev
need_path /usr/bin/udevadm udev
need_path /lib/systemd/systemd-udevd udev
need_path /usr/bin/setpriv util-linux
need_path /usr/bin/stat coreutils
[ -e "$rules" ] || { echo "FAIL: no rule file $rules"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The guest's script: /host is this machine's root (read-only, the guest's
# /dev, /proc, /sys inside, its own /tmp and /run); the group file and the
# rules udev reads go onto the guest's own file systems.
cat >"$work/guest.sh" <<GUEST
h=/host
{ cat \$h/etc/group; echo 'spi:x:4242:'; } >/tmp/group
mount -o bind /tmp/group \$h/etc/group
mount -t tmpfs tmpfs \$h/etc/udev/rules.d
cat >\$h/etc/udev/rules.d/60-spi-converter-tools.rules <<'RULES'
$(cat "$rules")
RULES
# systemd's programs refuse to act in a chroot unless told; busybox's chroot
# runs its own applets by their names, so this machine's are named by path.
export SYSTEMD_IGNORE_CHROOT=1
chroot \$h /lib/systemd/systemd-udevd --daemon --resolve-names=early
chroot \$h /usr/bin/udevadm trigger --action=add --subsystem-match=spidev
chroot \$h /usr/bin/udevadm settle --timeout=60
for node in /dev/spidev1.3 /dev/spidev3.0; do
    echo "@@NODE \$(chroot \$h /usr/bin/stat -c '%n %G %a' \$node)"
done
# who: setpriv options; member is in group spi, outsider is not.
run() {
    who=\$1 tool=\$2
    shift 2
    case \$who in
    member) ids='--reuid=4243 --regid=4243 --groups=4242' ;;
    outsider) ids='--reuid=4244 --regid=4244 --clear-groups' ;;
    esac
    chroot \$h /usr/bin/setpriv \$ids "\$@" >/tmp/out 2>/tmp/err
    status=\$?
    echo "@@RUN \$who \$tool \$status \$(grep -c . /tmp/out) \$(head -n 1 /tmp/err)"
}
for who in member outsider; do
    run \$who dacset $dacset -D /dev/spidev1.3 2 2.5
    run \$who adcread $adcread -D /dev/spidev3.0 5
done
GUEST

"$gl_here/run.sh" ${gl_release:+--release "$gl_release"} --shell --host-root amd64 "$module_source" "$dacset" "$adcread" "$work/guest.sh" \
    >"$work/out.txt" 2>&1 || true
# Only filling the cache (cache.sh): run.sh ended before the boot.
[ -z "${SPI_TOOLS_PREPARE_ONLY:-}" ] || { grep '^ready: ' "$work/out.txt"; exit 0; }

failures=0
expect() {   # expect LINE: one line of the guest's report
    if grep -qxF -- "$1" "$work/out.txt"; then echo "ok: $1"; else echo "FAIL: missing \"$1\""; failures=$((failures + 1)); fi
}
expect "@@NODE /dev/spidev1.3 spi 660"
expect "@@NODE /dev/spidev3.0 spi 660"
# member: exit 0 with the tools' report on stdout (5 and 4 lines), nothing on stderr
expect "@@RUN member dacset 0 5 "
expect "@@RUN member adcread 0 4 "
expect "@@RUN outsider dacset 134 0 can't open device: Permission denied"
expect "@@RUN outsider adcread 134 0 can't open device: Permission denied"
if [ "$failures" -ne 0 ]; then
    echo "--- guest"
    cat "$work/out.txt"
    exit 1
fi
echo "udev rule gives the spidev nodes to group spi, 0660; members run the tools, others are refused"
