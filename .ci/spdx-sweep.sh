#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# spdx-sweep.sh [TREE]: gives every file git tracks in TREE (default: this
# source tree) that has no SPDX-License-Identifier line one, in the file's
# comment syntax: first line, or second after a "#!" line or an editor's
# "-*-" mode line. Files without a comment syntax (REUSE.toml's list) are
# left to REUSE.toml. Identifiers "GPL-2.0" become "GPL-2.0-only", the name
# of the text in LICENSES/. Run again, it changes nothing.
#   sim/chips/*.[ch], sim/chips/user/*
#                           GPL-2.0-only OR MIT  // in .c, /* */ in .h
#   sim/kernel/*            GPL-2.0-only         // in .c, # elsewhere
#   everything else         MIT                  // in .c .cpp .hpp, /* */ in .h,
#                                                <!-- --> in .md, .\" in man/,
#                                                # elsewhere
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
covered_by_toml() {
    case $1 in
        CMakePresets.json | fuzz/corpus/* | tests/fixtures/board-v5* | packaging/changelog | packaging/copyright | \
            cmake/dkms/changelog.in | LICENSES/*) return 0 ;;
    esac
    return 1
}
licence_of() {
    case $1 in
        sim/chips/*.[ch] | sim/chips/user/*) echo "GPL-2.0-only OR MIT" ;;
        sim/kernel/*) echo "GPL-2.0-only" ;;
        *) echo "MIT" ;;
    esac
}
# REUSE-IgnoreStart (the tags below are the sweep's, not this file's)
line_for() { # FILE LICENCE
    local id="SPDX-License-Identifier: $2"
    case $1 in
        *.h) echo "/* $id */" ;;
        *.c | *.cpp | *.hpp) echo "// $id" ;;
        *.md) echo "<!-- $id -->" ;;
        man/*.[0-9]) echo ".\\\" $id" ;;
        *) echo "# $id" ;;
    esac
}
while IFS= read -r -d '' f; do
    covered_by_toml "$f" && continue
    if [ ! -f "$f" ] || [ -L "$f" ]; then continue; fi
    if grep -q 'SPDX-License-Identifier' "$f"; then
        sed -i 's/SPDX-License-Identifier: GPL-2\.0\( OR MIT\)\{0,1\}\( \*\/\)\{0,1\}$/SPDX-License-Identifier: GPL-2.0-only\1\2/' "$f"
        # REUSE-IgnoreEnd
        continue
    fi
    line=$(line_for "$f" "$(licence_of "$f")")
    line=${line//\\/\\\\} # sed's a and i read backslashes
    first=$(head -n 1 "$f")
    if [[ $first == '#!'* || $first == *'-*-'* ]]; then
        sed -i "1a\\
$line" "$f"
    else
        sed -i "1i\\
$line" "$f"
    fi
done < <(git ls-files -z)
