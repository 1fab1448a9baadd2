# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# shellcheck disable=SC2034 # the gl_ variables are for the scripts that source this
#
# Sourced by the kernel-model tests (run.sh, clients.sh, faults.sh, udev.sh):
# how a guest boots. One of Debian's kernels in QEMU (TCG) with busybox, the
# spidev_sim module and what the test adds in an initramfs; its /init
# sources guest-init.sh (mounts and the helpers every guest uses) and prints
# its findings between @@ markers on the console, which comes back here.
#
#   gl_options FLAGS COUNTS ARG...  --host-release (prints the machine's own
#                             release, exits), --release RELEASE (gl_release),
#                             --kind KIND (gl_kind: stock, Debian's usual
#                             kernel of the release, the default; rt, its
#                             PREEMPT_RT kernel; debug, the debug kernel of
#                             debug-kernel.sh, amd64 only),
#                             --FLAG for each FLAG of FLAGS (gl_flag[FLAG]=yes);
#                             the rest in the array gl_args, as many as one of
#                             COUNTS says (else the usage)
#   gl_usage                  the calling script's header comment; exit 2
#   gl_prepare KERNEL         amd64, armhf (or armmp), arm64: QEMU, the kernel,
#                             its headers, busybox, a work folder (gl_work) and
#                             the initramfs's tree (gl_root); the download
#                             cache stays locked until gl_unlock
#   gl_module SOURCE [NAME]   the module built (cached) and put in /lib/modules
#   gl_unlock                 the cache unlocked; with $SPI_TOOLS_PREPARE_ONLY
#                             set the script ends there (see cache.sh)
#   gl_files INIT [FILE...]   INIT as /init, each FILE in / of the guest
#   gl_add_programs PROG...   programs in /bin with their loader and libraries
#   gl_add_module NAME        one of the kernel's modules and its dependencies
#   gl_share_host [FOLDER...] this machine's root, read-only over 9p (see
#                             share_host in guest-init.sh)
#   gl_boot [WORD...]         the guest booted, ended after the timeout at the
#                             latest: its console in gl_console; WORDs go on
#                             the kernel command line (variables of its /init)
#   gl_console_shell [WORD...] the guest on this terminal
#   gl_host_table TABLE [VAR=VALUE...]  the table run on the host under the
#                             user-space simulator, busybox's shell and the
#                             programs in gl_hostbin
#   gl_check_console          the guest started, finished, logged no kernel
#                             warning or debug report (gl_kernel_reports) and
#                             no set-up failure
#   gl_compare TABLE          guest and host records per scenario
#   gl_times                  the guest's times, one phrase
#   gl_finish                 with failures: the console, exit 1
#   fail MESSAGE              one failure, counted in gl_failures
#
# $SPI_TOOLS_SCENARIOS picks scenarios by an extended regular expression on
# their names (gl_only); $SPI_TOOLS_GUEST_TIMEOUT bounds a guest's run in
# seconds (default 600); $SPI_TOOLS_KEEP=1 keeps the work folder.

shopt -s inherit_errexit
gl_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
gl_top=$(cd "$gl_here/../.." && pwd)
# shellcheck source=tests/requires.sh
. "$gl_here/../requires.sh"
# shellcheck source=tests/kernel-model/debian-kernel.sh
. "$gl_here/debian-kernel.sh"

gl_only=${SPI_TOOLS_SCENARIOS:-.}
gl_timeout=${SPI_TOOLS_GUEST_TIMEOUT:-600}
gl_start_timeout=${SPI_TOOLS_GUEST_START_TIMEOUT:-300}
gl_memory=512M
gl_failures=0
# What fails a test in the guest kernel's log: warnings, oopses, bugs, hung
# tasks, and the debug kernel's reports (KASAN, lockdep, object debugging,
# atomic sleep, kmemleak).
gl_kernel_reports='WARNING:|BUG:|Oops|Call trace:|Call Trace:|blocked for more than|BUG: KASAN'
gl_kernel_reports+='|possible circular locking dependency|possible recursive locking detected'
gl_kernel_reports+='|inconsistent lock state|suspicious RCU usage|bad unlock balance'
gl_kernel_reports+='|sleeping function called from invalid context|ODEBUG|unreferenced object'
# PREEMPT_RT's: a sleeping lock taken where nothing may sleep, a real-time
# thread that would not yield, softirq work left pending or a softirq handler
# that leaked its preemption count.
gl_kernel_reports+='|scheduling while atomic|RT throttling activated|NOHZ tick-stop error|huh, entered softirq'
gl_release=''
gl_kind=stock
gl_args=()
declare -gA gl_flag=()

fail() { echo "FAIL: $*"; gl_failures=$((gl_failures + 1)); }

gl_usage() {
    sed -n '2,/^set -e/{/^#/p}' "$0" | sed '/SPDX-License-Identifier\|^# shellcheck /d; s/^# \{0,1\}//' | sed '/./,$!d'
    exit 2
}

gl_options() {
    local flags=" $1 " counts=" $2 "
    shift 2
    if [ "${1:-}" = --host-release ]; then
        dk_host_release
        exit 0
    fi
    while [ $# -gt 0 ]; do
        case $1 in
        --release) [ $# -ge 2 ] || gl_usage; gl_release=$2; shift 2 ;;
        --kind) [ $# -ge 2 ] || gl_usage; gl_kind=$2; shift 2 ;;
        --*) [[ $flags == *" ${1#--} "* ]] || gl_usage; gl_flag[${1#--}]=yes; shift ;;
        *) break ;;
        esac
    done
    [[ $counts == *" $# "* ]] || gl_usage
    gl_args=("$@")
}

# --- Kernel ---------------------------------------------------------------------

gl_prepare() {
    local qemu_pkg decompress decompress_pkg magic missing
    case $1 in
    amd64)
        gl_arch=amd64 gl_flavour=amd64 gl_tty=ttyS0
        gl_qemu=(qemu-system-x86_64 -accel tcg) qemu_pkg=qemu-system-x86 ;;
    armhf | armmp)
        gl_arch=armhf gl_flavour=armmp gl_tty=ttyAMA0
        gl_qemu=(qemu-system-arm -M virt -cpu cortex-a15) qemu_pkg=qemu-system-arm ;;
    arm64)
        gl_arch=arm64 gl_flavour=arm64 gl_tty=ttyAMA0
        gl_qemu=(qemu-system-aarch64 -M virt -cpu cortex-a57) qemu_pkg=qemu-system-arm ;;
    *) echo "unknown kernel $1 (amd64, armhf or arm64)"; exit 2 ;;
    esac
    # The kind of kernel: the flavour's package names (debug: built below).
    case $gl_kind in
    stock | debug) ;;
    rt) gl_flavour=rt-$gl_flavour ;;
    *) echo "unknown kind $gl_kind (stock, rt or debug)"; gl_usage ;;
    esac
    need_command "${gl_qemu[0]}" "$qemu_pkg"
    need_command cpio cpio
    need_command gzip gzip
    need_command make make
    need_command apt-get apt
    [ -n "$gl_release" ] || gl_release=$(dk_host_release)
    [ -n "$gl_release" ] || skip "cannot tell this machine's Debian release: give --release"
    mkdir -p "$dk_cache"
    case $gl_kind in
    stock | rt) ;;
    debug)
        # Built (once, under its own lock) before the cache's lock is taken.
        [ "$gl_arch" = amd64 ] || { echo "the debug kernel is an amd64 kernel"; exit 2; }
        # shellcheck source=tests/kernel-model/debug-kernel.sh
        . "$gl_here/debug-kernel.sh"
        missing=$(dbk_missing)
        [ -z "$missing" ] || skip "$missing"
        dbk_build || exit 1
        # KASAN's shadow takes an eighth of the memory, kmemleak and lockdep more.
        gl_memory=1G ;;
    esac
    # One run at a time fetches, unpacks and builds in the cache.
    exec 9>"$dk_cache/.lock"
    flock 9
    dk_lists "$gl_release"
    if [ "$gl_kind" = debug ]; then
        gl_prepare_debug
        return 0
    fi
    dk_resolve "$gl_flavour" "$gl_arch" || skip "$gl_release has no $gl_flavour kernel for $gl_arch"
    # The compiler the headers were made for (their kbuild programs also run
    # here: a newer release's kernel is tested in a chroot of that release).
    command -v "$dk_gcc" >/dev/null ||
        skip "$gl_release's kernel headers need $dk_gcc (apt-get install $dk_gcc_pkg; or run in a $gl_release chroot)"
    dk_headers
    if grep -q '^CONFIG_DEBUG_INFO_BTF_MODULES=y' "$dk_headers_dir/.config"; then need_command pahole dwarves; fi
    dk_kernel
    gl_version=$dk_version
    gl_busybox=$(dk_busybox "$gl_arch")
    gl_host_busybox=$(dk_busybox "$(dpkg --print-architecture)")
    gl_boot_image=$dk_vmlinuz
    if [ "$gl_arch" = amd64 ]; then
        # The amd64 guest boots the kernel's ELF image by PVH.
        IFS=: read -r decompress decompress_pkg magic <<<"$(dk_decompressor)"
        need_command "${decompress%% *}" "$decompress_pkg"
        dk_vmlinux "$decompress" "$magic" || exit 1
        gl_boot_image=$dk_vmlinux
    fi

    gl_workspace
}

# gl_prepare_debug: the debug kernel (dbk_build) in the variables of
# debian-kernel.sh; its module build folder is the kernel's build itself.
gl_prepare_debug() {
    dk_version=$dbk_release-${dbk_dir##*-}
    dk_image_pkg="the debug kernel $dbk_release"
    dk_headers_dir=$dbk_dir
    dk_kernel_dir=$dbk_dir
    dk_modules_dir=$dbk_modules
    dk_cross=()
    gl_version=$dbk_release
    gl_busybox=$(dk_busybox "$gl_arch")
    gl_host_busybox=$(dk_busybox "$(dpkg --print-architecture)")
    gl_boot_image=$dbk_vmlinux
    gl_workspace
}

# gl_workspace: the work folder and the initramfs's tree.
gl_workspace() {
    gl_work=$(mktemp -d)
    if [ -n "${SPI_TOOLS_KEEP:-}" ]; then echo "work folder kept: $gl_work"; else trap 'rm -rf "$gl_work"' EXIT; fi
    gl_console=$gl_work/console.txt
    gl_hostbin=$gl_work/hostbin
    gl_root=$gl_work/root
    mkdir -p "$gl_hostbin" "$gl_root"/{bin,dev,etc,proc,sys,tmp,lib/modules/share}
    cp "$gl_busybox" "$gl_root/bin/busybox"
    cp "$gl_here/guest-init.sh" "$gl_root/lib/guest-init.sh"
    : >"$gl_root/lib/modules/share/order"
}

gl_module() {   # gl_module SOURCE [NAME]: built once per kernel and source
    dk_module "$(realpath "$1")" "$gl_work/src" "${2:-spidev_sim}" "${dk_cross[@]}" || exit 1
    cp "$dk_module" "$gl_root/lib/modules/"
}

gl_unlock() {   # and with $SPI_TOOLS_PREPARE_ONLY set, the end: all is ready to boot
    flock -u 9
    gl_prepared "$gl_arch $gl_version ($gl_release)"
}

# --- Initramfs ---------------------------------------------------------------------

gl_files() {
    cp "$1" "$gl_root/init"
    chmod +x "$gl_root/init"
    shift
    [ $# -eq 0 ] || cp "$@" "$gl_root/"
}

gl_add_programs() {   # their architecture in gl_triplet
    local program interpreter needed sysroot libdir
    need_command readelf binutils
    case $(LC_ALL=C readelf -h "$1" | sed -n 's/^ *Machine: *//p') in
    *X86-64*) sysroot=/ gl_triplet=x86_64-linux-gnu ;;
    ARM) sysroot=/usr/arm-linux-gnueabihf gl_triplet=arm-linux-gnueabihf ;;
    AArch64) sysroot=/usr/aarch64-linux-gnu gl_triplet=aarch64-linux-gnu ;;
    *) echo "unknown architecture of $1"; exit 1 ;;
    esac
    case $gl_arch/$gl_triplet in
    amd64/x86_64-linux-gnu | armhf/arm-linux-gnueabihf | arm64/arm-linux-gnueabihf | arm64/aarch64-linux-gnu) ;;
    *) echo "the $gl_arch kernel cannot run $gl_triplet programs"; exit 1 ;;
    esac
    libdir=$sysroot/lib
    [ "$sysroot" = / ] && libdir=/lib/$gl_triplet
    for program; do
        cp "$program" "$gl_root/bin/"
        interpreter=$(LC_ALL=C readelf -l "$program" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
        if [ -n "$interpreter" ]; then
            mkdir -p "$gl_root$(dirname "$interpreter")"
            cp -L "$libdir/$(basename "$interpreter")" "$gl_root$interpreter"
        fi
        for needed in $(LC_ALL=C readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
            mkdir -p "$gl_root/lib/$gl_triplet"
            cp -L "$libdir/$needed" "$gl_root/lib/$gl_triplet/"
        done
    done
}

# gl_add_module NAME: the kernel's module NAME (- and _ alike), after the
# modules it depends on, into /lib/modules/share, uncompressed (busybox's
# insmod reads plain .ko files), its name appended to the load order in
# /lib/modules/share/order. A module built into the kernel adds nothing; so
# does one of a kernel without modules.builtin (7.x): taken as built in, the
# guest's use of it tells otherwise.
gl_add_module() {
    local name=${1//-/_} file dep
    grep -qx "$name" "$gl_root/lib/modules/share/order" && return 0
    file=''
    # (A kernel with everything built in, as the debug kernel, has no kernel/.)
    [ ! -d "$dk_modules_dir/kernel" ] ||
        file=$(find "$dk_modules_dir/kernel" \( -name "$name.ko*" -o -name "${name//_/-}.ko*" \) -print -quit)
    if [ -z "$file" ]; then
        [ -e "$dk_modules_dir/modules.builtin" ] || return 0
        grep -qE "/($name|${name//_/-})\.ko" "$dk_modules_dir/modules.builtin" && return 0
        echo "no module $name in $dk_image_pkg"
        exit 1
    fi
    need_command modinfo kmod
    for dep in $(modinfo -F depends "$file" | tr , ' '); do gl_add_module "$dep"; done
    case $file in
    *.ko.xz) need_command xz xz-utils; xz -dc "$file" ;;
    *.ko.zst) need_command zstd zstd; zstd -qdc "$file" ;;
    *.ko.gz) gzip -dc "$file" ;;
    *.ko) cat "$file" ;;
    *) echo "unknown module file $file"; exit 1 ;;
    esac >"$gl_root/lib/modules/share/$name.ko"
    echo "$name" >>"$gl_root/lib/modules/share/order"
}

# gl_share_host [FOLDER...]: this machine's root shared read-only over 9p
# (tag "host") with the modules that mount it. The guest covers /tmp and /run
# of the share with its own file systems; the checkout and each FOLDER
# (absolute paths, each also as its real path, listed in the guest's
# /etc/host-keep) stay visible there.
gl_share_host() {
    local name folder
    for name in virtio_pci 9pnet_virtio 9p; do gl_add_module "$name"; done
    for folder in "$gl_top" "$@"; do
        echo "$folder"
        realpath -m "$folder"
    done | sort -u >"$gl_root/etc/host-keep"
    gl_qemu+=(-virtfs "local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap")
}

# --- Guest ------------------------------------------------------------------

# gl_command SERIAL [WORD...]: the initramfs packed, and in the array gl_run
# the guest's QEMU command line with its console on QEMU's SERIAL.
gl_command() {
    local serial=$1
    shift
    (cd "$gl_root" && find . | cpio -o -H newc --quiet | gzip -1) >"$gl_work/initrd.gz"
    gl_run=("${gl_qemu[@]}" -m "$gl_memory" -display none -monitor none -serial "$serial" -no-reboot
        -kernel "$gl_boot_image" -initrd "$gl_work/initrd.gz"
        -append "console=$gl_tty rdinit=/init panic=-1 quiet loglevel=1${*:+ $*}")
}

# One run of the guest, its console in gl_console and QEMU's (or timeout's)
# status in gl_status. Without "@@READY" or "@@LOAD" (spidev_sim about to
# be loaded) on the console after gl_start_timeout seconds, the guest is
# stopped there: a boot that hangs before our module is in the kernel is
# the emulator's or the share's, not the module's.
gl_boot_once() {
    local started=$SECONDS qemu_pid=
    rm -f "$gl_work/qemu.pid" "$gl_work/qemu.status"
    { timeout "$gl_timeout" "${gl_run[@]}" -pidfile "$gl_work/qemu.pid" </dev/null >"$gl_console.raw" 2>&1
        echo $? >"$gl_work/qemu.status"; } &
    local pipeline=$!
    gl_started=yes
    while kill -0 "$pipeline" 2>/dev/null; do
        if grep -q '^@@READY \|^@@LOAD' "$gl_console.raw"; then
            break
        fi
        if [ $((SECONDS - started)) -ge "$gl_start_timeout" ]; then
            gl_started=no
            qemu_pid=$(cat "$gl_work/qemu.pid" 2>/dev/null || true)
            [ -z "$qemu_pid" ] || kill "$qemu_pid" 2>/dev/null || true
            break
        fi
        sleep 1
    done
    wait "$pipeline" || true
    tr -d '\r' <"$gl_console.raw" >"$gl_console"
    gl_status=$(cat "$gl_work/qemu.status" 2>/dev/null || echo 1)
}

gl_boot() {   # the time from start to power-off in gl_guest_seconds
    local started
    gl_command stdio "$@"
    started=$SECONDS
    gl_boot_once
    if [ "$gl_started" = no ]; then
        echo "note: the guest did not start within $gl_start_timeout s" \
            "(console: $(grep '^@@' "$gl_console" | tail -n 3 | tr '\n' ' ')); booting it once more"
        gl_boot_once
        [ "$gl_started" = yes ] || fail "the guest did not start within $gl_start_timeout s, twice"
    fi
    gl_guest_seconds=$((SECONDS - started))
    [ "$gl_status" -ne 124 ] || fail "the guest did not power off within $gl_timeout s"
}

gl_console_shell() {
    gl_command mon:stdio "$@"
    echo "booting $gl_version ($gl_release) with spidev_sim; leave with exit or Ctrl-A X"
    "${gl_run[@]}"
}

# --- Host -------------------------------------------------------------------

gl_host_table() {   # the time in gl_host_seconds
    local table=$1 applet started=$SECONDS
    shift
    # The same busybox shell and applets as in the guest, and nothing else.
    for applet in sh timeout base64 grep tr sed cat rm echo sleep printf head wc od; do
        ln -sf "$gl_host_busybox" "$gl_hostbin/$applet"
    done
    mkdir -p "$gl_work/host"
    # shellcheck disable=SC2016 # expanded by the shell it starts
    env -i PATH="$gl_hostbin" HOST_WORK="$gl_work/host" HOST_STATE="$gl_here/host-state.sh" "$@" \
        "$gl_host_busybox" sh -c '. "$1"; run_table host "$2" "$3"' run "$gl_here/scenario.sh" "$table" "$gl_only" \
        >"$gl_work/host.txt" 2>&1
    gl_host_seconds=$((SECONDS - started))
}

# --- Verdict ------------------------------------------------------------------

gl_check_console() {
    grep -q '^@@READY ' "$gl_console" || fail "the guest did not start"
    grep -q '^@@DONE ' "$gl_console" || fail "the guest did not finish"
    local reports
    reports=$(sed -n 's/^@@KLOG //p' "$gl_console" | grep -E "$gl_kernel_reports" || true)
    [ -z "$reports" ] || fail "the guest kernel logged: $(head -n 20 <<<"$reports")"
    if grep -q '^@@SETUP' "$gl_console"; then fail "guest set-up: $(grep '^@@SETUP' "$gl_console" | sort -u | tr '\n' ';')"; fi
}

# gl_records FILE DIR: one folder per scenario of the records in FILE (see
# scenario.sh) with out, err, status and state. The shell's own "Aborted"
# report of a program killed by SIGABRT is not the program's output: one
# such line at the end of stderr is dropped; so is the report of qemu-user
# that runs cross-built tools on the host ("qemu: uncaught target signal 6
# (Aborted) - core dumped"). A chip never sent a transfer (or never opened)
# holds what it was set up with: only its transfer count is kept then. A
# value the guest could not read stays visible as such.
gl_records() {
    local case
    mkdir -p "$2"
    awk -v dir="$2" '
        /^@@CASE / { cur = dir "/" $2; system("mkdir -p " cur); part = ""; next }
        cur == "" { next }
        /^@@OUT$/ { part = "out.b64"; printf "" > (cur "/" part); next }
        /^@@ERR$/ { part = "err.b64"; printf "" > (cur "/" part); next }
        /^@@STATUS / { print $2 > (cur "/status"); part = ""; next }
        /^@@STATE / { print $2, $3, $4 > (cur "/state.raw"); next }
        /^@@TRACE$/ { part = "trace.b64"; printf "" > (cur "/" part); next }
        /^@@END$/ { cur = ""; part = ""; next }
        part != "" { print > (cur "/" part) }' "$1"
    for case in "$2"/*; do
        [ -d "$case" ] || continue
        base64 -d "$case/out.b64" >"$case/out" 2>/dev/null || echo "(undecodable)" >>"$case/out"
        { base64 -d "$case/err.b64" 2>/dev/null || echo "(undecodable)"; } | sed '${/^Aborted$/d}' |
            sed -E '${/^qemu: uncaught target signal [0-9]+ \(.*\) - core dumped$/d}' >"$case/err"
        touch "$case/state.raw"
        if [ -f "$case/trace.b64" ]; then
            base64 -d "$case/trace.b64" >"$case/trace" 2>/dev/null || echo "(undecodable)" >>"$case/trace"
        else
            touch "$case/trace"
        fi
        awk '{ v[$1, $2] = NF > 2 ? $3 : "(unreadable)"; names[$1] = names[$1] " " $2 }
            END { order[1] = "dac"; order[2] = "adc"
                  for (c = 1; c <= 2; c++) { chip = order[c]
                    if (!((chip, "transfers") in v) || v[chip, "transfers"] == "0") { print chip, "transfers", 0; continue }
                    k = split(substr(names[chip], 2), f, " ")
                    for (i = 1; i <= k; i++) print chip, f[i], v[chip, f[i]] } }' "$case/state.raw" >"$case/state"
    done
}

# gl_compare TABLE: per scenario of TABLE that gl_only picks, the guest's
# record (gl_console) and the host's (gl_work/host.txt): stdout, stderr,
# exit status and the chips' state must be the same, as far as the
# scenario's mark allows (see the table "scenarios"); a scenario must print
# something. Counts in gl_cases, gl_differences and gl_lines (stdout lines).
gl_compare() {
    local name mark g h part same lines pid
    gl_records "$gl_console" "$gl_work/guest" &
    pid=$!
    gl_records "$gl_work/host.txt" "$gl_work/hostrec"
    wait "$pid"
    gl_cases=0 gl_differences=0 gl_lines=0
    while IFS='|' read -r name mark _; do
        read -r name <<<"$name"
        read -r mark <<<"$mark"
        case $name in '' | '#'*) continue ;; esac
        [[ $name =~ $gl_only ]] || continue
        gl_cases=$((gl_cases + 1))
        g=$gl_work/guest/$name h=$gl_work/hostrec/$name
        [ -f "$g/status" ] || { fail "$name: no record from the guest"; continue; }
        [ -f "$h/status" ] || { fail "$name: no record from the host"; continue; }
        # A scenario that printed nothing proves nothing.
        [ -s "$h/out" ] || [ -s "$h/err" ] || fail "$name: printed nothing on the host"
        lines=$(wc -l <"$h/out")
        gl_lines=$((gl_lines + lines))
        if [ "$mark" = timed ]; then
            # Ended by the tool's time bound: how many polls fit in it depends
            # on the machine, on both sides.
            sed -Ei 's/^(dac|adc) transfers [1-9][0-9]*$/\1 transfers (some)/' "$g/state" "$h/state"
        fi
        same=yes
        for part in out err status state trace; do
            cmp -s "$g/$part" "$h/$part" && continue
            if [ "$part" = err ] && [ "$mark" = fault ]; then
                echo "note: $name: stderr differs where the host injects the fault the guest's driver raises (allowed)"
                diff -u --label guest --label host "$g/$part" "$h/$part" | sed 's/^/    /' || true
                continue
            fi
            same=no
            gl_differences=$((gl_differences + 1))
            fail "$name: $part differs between the guest (kernel) and the host (user-space simulator)"
            diff -u --label "guest $part" --label "host $part" "$g/$part" "$h/$part" | cat -A | sed 's/^/    /' || true
        done
        [ $same = no ] || echo "ok: $name (status $(cat "$g/status"), $lines lines)"
    done <"$1"
    [ "$gl_cases" -gt 0 ] || fail "no scenario matches $gl_only"
}

gl_times() {
    local booted finished
    booted=$(sed -n 's/^@@READY .* \([0-9.]*\)$/\1/p' "$gl_console")
    finished=$(sed -n 's/^@@DONE \([0-9.]*\)$/\1/p' "$gl_console")
    echo "guest booted in ${booted:-?} s, ran its table in" \
        "$(awk -v a="${booted:-0}" -v b="${finished:-0}" 'BEGIN { print b - a }') s," \
        "${gl_guest_seconds} s from start to power-off"
}

gl_finish() {   # the console without the records' base64 bodies and state lines
    [ "$gl_failures" -ne 0 ] || return 0
    echo "--- guest console"
    awk '/^@@(OUT|ERR)$/ { body = 1; print; next }
        /^@@/ { body = 0 }
        /^@@STATE / || (body && /^[A-Za-z0-9+\/=]+$/) { next }
        { print }' "$gl_console"
    exit 1
}
