#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# packages.sh BUILD [ROOT]
#
# The checks of the licences and of the packages that need Debian 13
# (trixie), in a minimal trixie root made by .ci/chroot.sh in ROOT (default
# /var/tmp/spi-chroots/ci-trixie; made once, then reused):
#   - REUSE: `reuse lint` (trixie's reuse reads REUSE.toml; bookworm's cannot)
#     on a copy of the files git tracks;
#   - the udev rule: `udevadm verify` of the source rule (syntax);
#   - trixie's lintian on every package of BUILD (built by cpack before);
#   - `apt install` of the tools' and the simulator's packages: the group spi
#     exists, udev accepts the installed rule with the group's name resolved,
#     dacset prints its usage, and spidev-sim runs dacset on the simulated
#     board as root and as a user outside the group.
# Exits 100 when trixie's archive cannot deliver what the checks need.
set -euo pipefail
[ $# -ge 1 ] || { sed -n '3,18p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
build=$(realpath "$1")
root=$(realpath -m "${2:-/var/tmp/spi-chroots/ci-trixie}")
src=$(cd "$(dirname "$0")/.." && pwd)
arch=$(dpkg --print-architecture)
chroot_sh=$src/.ci/chroot.sh
start=$SECONDS
say() { echo "packages: $* ($((SECONDS - start)) s)"; }
in_root() { "$chroot_sh" trixie "$root" "$@"; }

"$chroot_sh" trixie "$root" --install udev lintian reuse adduser
# shellcheck disable=SC2016 # expanded by dpkg-query
say "trixie root ready: $(in_root sh -c 'dpkg-query -W -f "\${Package} \${Version}  " udev lintian reuse adduser')"

# REUSE: the tracked files only, as a fresh clone has them (a worktree's .git
# points outside the root, where reuse could not ask git what it ignores);
# links copied as links (sim/kernel/chips).
work=$root/tmp/spi-packages
rm -rf "$work"
mkdir -p "$work/tree" "$work/debs"
git -C "$src" ls-files -z | (cd "$src" && xargs -0 cp -P --parents -t "$work/tree")
in_root sh -c 'cd /tmp/spi-packages/tree && reuse lint --lines' ||
    { echo "packages: reuse lint failed"; exit 1; }
say "reuse lint clean"

# The rule's syntax; the group it names is checked after the install.
rule=60-spi-converter-tools.rules
in_root udevadm verify --no-summary --resolve-names=never "/tmp/spi-packages/tree/packaging/$rule"
say "udevadm verify: $rule"

find "$build" -maxdepth 1 \( -name '*.deb' -o -name '*.ddeb' \) -exec cp -t "$work/debs" {} +
chmod -R a+rX "$work"
debs=$(cd "$work/debs" && ls)
[ -n "$debs" ] || { echo "packages: no packages in $build (run cpack there first)"; exit 1; }
in_root sh -c 'cd /tmp/spi-packages/debs && lintian --fail-on error,warning ./*' ||
    { echo "packages: trixie's lintian failed"; exit 1; }
say "trixie lintian clean: $(echo "$debs" | tr '\n' ' ')"

# A fresh install each run: the packages and the group gone first.
in_root sh -c 'dpkg --purge spi-converter-tools spidev-sim >/dev/null 2>&1 || true; groupdel spi 2>/dev/null || true'
in_root sh -c "cd /tmp/spi-packages/debs && apt-get install -y -qq -o APT::Install-Recommends=false \
    ./spi-converter-tools_*_$arch.deb ./spidev-sim_*_$arch.deb >/tmp/spi-packages/apt.log 2>&1" ||
    { tail -n 20 "$work/apt.log"; echo "packages: apt install failed on trixie"; exit 1; }
in_root getent group spi >/dev/null || { echo "packages: no group spi after the install"; exit 1; }
in_root udevadm verify --no-summary "/usr/lib/udev/rules.d/$rule"
say "installed on trixie: group spi, $rule verified with the group resolved"

# dacset without arguments: usage on stdout, status 1.
status=0
usage=$(in_root timeout 10 dacset 2>/dev/null) || status=$?
if [ $status -ne 1 ] || ! grep -q '^Usage: dacset ' <<<"$usage"; then
    echo "packages: dacset without arguments ended $status with: $usage"
    exit 1
fi
expected='spi mode: 1
bits per word: 8
max speed: 1000000 Hz (1000 KHz)
1 cycles run
DAC 2 set to 2.50 volts'
for user in root nobody; do
    out=$(in_root timeout 20 runuser -u "$user" -- sh -c 'cd /tmp && spidev-sim --quiet -- dacset 2 2.5') ||
        { echo "packages: spidev-sim -- dacset 2 2.5 as $user failed: $out"; exit 1; }
    [ "$out" = "$expected" ] || { echo "packages: spidev-sim -- dacset 2 2.5 as $user printed: $out"; exit 1; }
done
say "on trixie: dacset prints its usage; spidev-sim -- dacset 2 2.5 runs as root and as nobody"
rm -rf "$work"
