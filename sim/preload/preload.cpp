// SPDX-License-Identifier: MIT
// LD_PRELOAD glue of the spidev simulator: it answers open, ioctl, read,
// write, dup and close for the configured spidev nodes and hands everything
// else to the kernel. The parts it glues: settings.hpp (what to simulate),
// board_file.hpp (the shared board), driver.hpp (spidev's answers),
// fdtable.hpp (which descriptor is which node), event_log.hpp (the log).
// Every system call here is made raw, so nothing re-enters these wrappers.

// The wrappers define the plain and the 64-bit symbols themselves; the
// headers must not redirect one to the other.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#undef _FORTIFY_SOURCE

#include "board.hpp"
#include "board_file.hpp"
#include "config.hpp"
#include "driver.hpp"
#include "event_log.hpp"
#include "fdtable.hpp"
#include "settings.hpp"
#include "user_copy.hpp"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

using namespace sim;

constinit Config config{};
constinit BoardImage local_board{};
constinit BoardFile board{-1, &local_board};

static_assert(max_nodes <= 32, "a node set is a 32-bit mask");

// Per configured node, its slot on the board.
std::array<int, max_nodes> slot_of{};
std::uint64_t messages_logged = 0;

// The first bytes of a transfer both ways, as hex for the event log.
struct TransferHex {
    std::array<char, 2 * 1024 + 4> tx;
    std::array<char, 2 * 1024 + 4> rx;
};

// True, with `hex` filled, when this transfer goes into the event log: the
// log is on and its transfer limit not reached yet.
bool log_transfer_hex(TransferHex& hex, std::span<const std::uint8_t> tx, std::span<const std::uint8_t> rx)
{
    if (!event_log_on() || messages_logged++ >= config.message_log_limit.value_or(UINT64_MAX))
        return false;
    const std::size_t shown = tx.size() < 1024 ? tx.size() : 1024;
    hex_bytes(hex.tx, tx.first(shown));
    hex_bytes(hex.rx, rx.first(shown));
    return true;
}
// Paths that no node is configured for: handed to the kernel, or, while
// confined, refused with ENOENT so that nothing outside the board is opened.
bool confined = false;

// Name of a node's descriptor, "spidev-sim:SLOT:BOARD": it survives exec,
// so a descriptor a shell opened stays the node in the program it starts.
// BOARD tells boards apart: the state file's device and inode, or for a
// board kept in the process only, the process.
constexpr const char* memfd_prefix = "spidev-sim:";
std::array<char, 48> board_id{};

[[noreturn]] void give_up(const char* why)
{
    dprintf(2, "spidev-sim: %s\n", why);
    _exit(125);
}

const char* lookup(const char* name) { return std::getenv(name); }

void read_config()
{
    const Setting* bad = nullptr;
    std::array<char, 512> why{};
    if (const char* unknown = settings_unknown_variable(environ); unknown != nullptr) {
        std::snprintf(why.data(), why.size(), "unknown setting %s", unknown);
        give_up(why.data());
    }
    if (!settings_read(config, lookup, bad, why))
        give_up(why.data());
    resolve_node_paths(config);
}

void open_log()
{
    std::array<char, max_file_path + 64> why{};
    if (config.log_path[0] != '\0' && !event_log_open(config.log_path.data(), why))
        give_up(why.data());
}

void set_up_board()
{
    if (config.state_path[0] != '\0') {
        std::array<char, max_file_path + 256> why{};
        if (!board_file_open(config.state_path.data(), board, why))
            give_up(why.data());
    } else {
        board_reset(local_board);
    }
    struct stat st { };
    if (board.fd >= 0 && syscall(SYS_fstat, board.fd, &st) == 0)
        std::snprintf(board_id.data(), board_id.size(), "%llx.%llx", static_cast<unsigned long long>(st.st_dev),
            static_cast<unsigned long long>(st.st_ino));
    else
        std::snprintf(board_id.data(), board_id.size(), "p%ld", static_cast<long>(syscall(SYS_getpid)));
    board_lock(board);
    const bool fits = board_setup(*board.image, config, settings_setup_digest(lookup));
    for (std::size_t i = 0; fits && i < config.node_count; ++i)
        slot_of[i] = board_attach(*board.image, config.nodes[i]);
    board_unlock(board);
    if (!fits)
        give_up("too many nodes on the board");
}

// The slot a descriptor's link target names when it is a node of this
// board ("/memfd:spidev-sim:3:BOARD (deleted)"), or -1.
int node_link_slot(const char* target)
{
    const std::size_t prefix = std::strlen(memfd_prefix);
    if (std::strncmp(target, "/memfd:", 7) != 0 || std::strncmp(target + 7, memfd_prefix, prefix) != 0)
        return -1;
    const char* p = target + 7 + prefix;
    int slot = 0;
    if (*p < '0' || *p > '9')
        return -1;
    while (*p >= '0' && *p <= '9')
        slot = slot * 10 + (*p++ - '0');
    const std::size_t idlen = std::strlen(board_id.data());
    if (*p != ':' || std::strncmp(p + 1, board_id.data(), idlen) != 0 || (p[1 + idlen] != ' ' && p[1 + idlen] != '\0'))
        return -1;
    return slot < static_cast<int>(max_nodes) ? slot : -1;
}

// Whether the descriptors in folder `fds` (a /proc/PID/fd) hold the node in `slot`.
bool folder_holds(const char* fds, int slot)
{
    DIR* dir = opendir(fds);
    if (dir == nullptr)
        return false;
    bool found = false;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::array<char, 300> link{};
        std::array<char, 128> target{};
        std::snprintf(link.data(), link.size(), "%s/%s", fds, e->d_name);
        const ssize_t n = readlink(link.data(), target.data(), target.size() - 1);
        if (n > 0 && node_link_slot(target.data()) == slot) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Whether any process other than this one holds the node in `slot`,
// looking at every process on the machine: for a node whose holders went
// unrecorded (a full table).
bool any_process_holds(int slot)
{
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return false;
    const long self = syscall(SYS_getpid);
    bool found = false;
    while (const dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9' || std::atol(e->d_name) == self)
            continue;
        std::array<char, 300> fds{};
        std::snprintf(fds.data(), fds.size(), "/proc/%s/fd", e->d_name);
        if (folder_holds(fds.data(), slot)) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

bool process_holds(std::int32_t pid, int slot)
{
    std::array<char, 32> fds{};
    std::snprintf(fds.data(), fds.size(), "/proc/%d/fd", static_cast<int>(pid));
    return folder_holds(fds.data(), slot);
}

bool process_alive(std::int32_t pid) { return syscall(SYS_kill, static_cast<long>(pid), 0) == 0 || errno == EPERM; }

// Whether any open file of the node in `slot` is left, in this process or
// any other: spidev counts its users per open file, and a node's open file
// here is its memfd, which the kernel keeps while any descriptor in any
// process (dup, fork, exec) refers to it and drops when the last one is
// closed, also by a process's end. Other processes are looked for among
// the node's recorded holders only (every process when the table
// overflowed); holders that hold it no more, or are gone, are dropped. A
// board of this process only is looked for here only. Called with the
// board locked.
bool node_in_use(int slot)
{
    if (folder_holds("/proc/self/fd", slot))
        return true;
    if (board.fd < 0)
        return false;
    const int err = errno;
    NodeHolders& holders = board.image->holders[static_cast<std::size_t>(slot)];
    holders_drop(holders, static_cast<std::int32_t>(syscall(SYS_getpid)));
    bool found = false;
    if (holders.overflowed != 0) {
        found = any_process_holds(slot);
        if (!found)
            holders_clear(holders);
    } else {
        for (std::int32_t& pid : holders.pids) {
            if (pid == 0)
                continue;
            // Past the first holder found, only the gone are dropped.
            const bool keep = found ? process_alive(pid) : process_holds(pid, slot);
            found = found || keep;
            if (!keep)
                pid = 0;
        }
    }
    errno = err;
    return found;
}

// This process may hold the nodes in `slots` (a bit per slot).
void note_holder(unsigned slots, std::int32_t pid)
{
    if (board.fd < 0 || slots == 0)
        return;
    board_lock(board);
    for (std::size_t slot = 0; slot < max_nodes; ++slot)
        if ((slots & (1U << slot)) != 0)
            holders_add(board.image->holders[slot], pid);
    board_unlock(board);
}

// The nodes this process has descriptors of, a bit per slot.
unsigned held_slots()
{
    unsigned slots = 0;
    for (int fd = 0; fd < fdtable_limit(); ++fd)
        if (const int slot = fdtable_get(fd); slot >= 0)
            slots |= 1U << static_cast<unsigned>(slot);
    return slots;
}

// Descriptors of nodes of this board inherited through exec: this process
// holds those nodes now.
void adopt_inherited_nodes()
{
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return;
    unsigned slots = 0;
    while (const dirent* e = readdir(dir)) {
        std::array<char, 300> link{};
        std::array<char, 128> target{};
        std::snprintf(link.data(), link.size(), "/proc/self/fd/%s", e->d_name);
        const ssize_t n = readlink(link.data(), target.data(), target.size() - 1);
        if (n <= 0)
            continue;
        const int slot = node_link_slot(target.data());
        const int fd = std::atoi(e->d_name);
        if (slot >= 0 && board.image->nodes[static_cast<std::size_t>(slot)].chip.chip != Chip::none &&
            fdtable_set(fd, slot, access_of_flags(static_cast<int>(syscall(SYS_fcntl, fd, F_GETFL)))))
            slots |= 1U << static_cast<unsigned>(slot);
    }
    closedir(dir);
    note_holder(slots, static_cast<std::int32_t>(syscall(SYS_getpid)));
}

__attribute__((constructor)) void start()
{
    read_config();
    open_log();
    set_up_board();
    adopt_inherited_nodes();
}

void drain_library_writes(int fd, int slot);

// Streams the program left open are flushed here, so their bytes reach
// the nodes before the process ends.
__attribute__((destructor)) void finish()
{
    std::fflush(nullptr);
    for (int fd = 0; fd < fdtable_limit(); ++fd)
        if (const int slot = fdtable_get(fd); slot >= 0)
            drain_library_writes(fd, slot);
}

// True when an injected failure applies to this occurrence of `op` on the
// board; errno is then set. Called with the board locked.
bool injected(Op op)
{
    const std::uint32_t seen = ++board.image->fault_seen[static_cast<std::size_t>(op)];
    for (std::size_t i = 0; i < config.fault_count; ++i) {
        const Fault& f = config.faults[i];
        if (f.op == op && (f.nth == 0 || f.nth == seen)) {
            errno = f.err;
            return true;
        }
    }
    return false;
}

// The board slot of the node `path` names, or -1.
int node_for_path(int dirfd, const char* path)
{
    if (config.node_count == 0)
        return -1;
    std::array<char, max_path> resolved{};
    if (!path_resolve(dirfd, path, resolved))
        return -1;
    for (std::size_t i = 0; i < config.node_count; ++i)
        if (std::strcmp(config.nodes[i].path.data(), resolved.data()) == 0)
            return slot_of[i];
    return -1;
}

// A new open file, with `flags`, of the file open on `fd` (through /proc).
long reopen(long fd, int flags)
{
    std::array<char, 40> path{};
    std::snprintf(path.data(), path.size(), "/proc/self/fd/%ld", fd);
    return syscall(SYS_openat, AT_FDCWD, path.data(), flags);
}

// The memfd `fd` made a node's file with the access mode of `flags`, on the
// same descriptor: reopened through /proc, so fcntl(F_GETFL) and a program
// exec'd with it see the mode too. The descriptor as it was when /proc
// cannot reopen it (the simulator still refuses reads and writes the mode
// does not allow); -1 with errno when the descriptor is lost.
long with_access(long fd, int flags)
{
    const long reopened = reopen(fd, (flags & O_ACCMODE) | O_CLOEXEC);
    if (reopened < 0)
        return fd;
    const long placed = syscall(SYS_dup3, reopened, fd, flags & O_CLOEXEC);
    const int err = errno;
    syscall(SYS_close, reopened);
    if (placed < 0) {
        syscall(SYS_close, fd);
        errno = err;
        return -1;
    }
    return fd;
}

int do_open(int dirfd, const char* path, int flags, mode_t mode, int large)
{
    const int slot = node_for_path(dirfd, path);
    if (slot < 0 && confined) {
        errno = ENOENT;
        return -1;
    }
    if (slot < 0) {
        const long fd = syscall(SYS_openat, dirfd, path, flags | large, mode);
        if (path != nullptr && std::strncmp(path, "/dev/spidev", 11) == 0) {
            const int err = errno;
            if (fd < 0)
                event_log("open path=%s flags=0x%x passthrough error=%s", path, static_cast<unsigned>(flags),
                    errno_text(err));
            else
                event_log("open path=%s flags=0x%x passthrough fd=%ld", path, static_cast<unsigned>(flags), fd);
            errno = err;
        }
        return static_cast<int>(fd);
    }
    board_lock(board);
    const bool fails = injected(Op::open);
    if (fails) {
        const int err = errno;
        board_unlock(board);
        event_log("open path=%s flags=0x%x error=%s", path, static_cast<unsigned>(flags), errno_text(err));
        errno = err;
        return -1;
    }
    // The first user: whatever closed the node last (a process may end
    // without calling close), spidev set its speed back then.
    if (!node_in_use(slot))
        driver_last_close(board.image->nodes[static_cast<std::size_t>(slot)]);
    std::array<char, 96> name{};
    std::snprintf(name.data(), name.size(), "%s%d:%s", memfd_prefix, slot, board_id.data());
    long fd = syscall(SYS_memfd_create, name.data(), (flags & O_CLOEXEC) != 0 ? 1U : 0U); // MFD_CLOEXEC
    const Access access = access_of_flags(flags);
    if (fd >= 0 && access != Access::read_write)
        fd = with_access(fd, flags);
    if (fd >= 0 && board.fd >= 0)
        holders_add(
            board.image->holders[static_cast<std::size_t>(slot)], static_cast<std::int32_t>(syscall(SYS_getpid)));
    board_unlock(board);
    if (fd < 0)
        return -1;
    if (!fdtable_set(static_cast<int>(fd), slot, access)) {
        syscall(SYS_close, fd);
        errno = EMFILE;
        return -1;
    }
    event_log("open path=%s flags=0x%x fd=%ld", path, static_cast<unsigned>(flags), fd);
    return static_cast<int>(fd);
}

mode_t mode_argument(int flags, va_list ap)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
}

int fail_request(int fd, const char* name, unsigned value)
{
    const int err = errno;
    event_log("ioctl fd=%d %s value=%u error=%s", fd, name, value, errno_text(err));
    errno = err;
    return -1;
}

// A write request: the value (a byte or a 32-bit word, zero-extended),
// then spidev's answer from `set`.
template <typename T>
int write_setting(int fd, Op op, const char* name, void* arg, NodeState& node, int (*set)(NodeState&, T))
{
    T value{};
    if (!copy_in(&value, address(arg), sizeof value)) {
        errno = EFAULT;
        return fail_request(fd, name, 0);
    }
    if (injected(op))
        return fail_request(fd, name, value);
    if (const int err = set(node, value); err < 0) {
        errno = -err;
        return fail_request(fd, name, value);
    }
    event_log("ioctl fd=%d %s value=%u", fd, name, static_cast<unsigned>(value));
    return 0;
}

template <typename T>
int read_setting(int fd, Op op, const char* name, void* arg, T setting, const std::optional<std::uint8_t>& readback)
{
    const T value = readback ? static_cast<T>(*readback) : setting;
    if (injected(op))
        return fail_request(fd, name, value);
    if (!copy_out(address(arg), &value, sizeof value)) {
        errno = EFAULT;
        return fail_request(fd, name, value);
    }
    event_log("ioctl fd=%d %s value=%u", fd, name, static_cast<unsigned>(value));
    return 0;
}

int read_speed(int fd, void* arg, std::uint32_t speed, const std::optional<std::uint32_t>& readback)
{
    const std::uint32_t value = readback.value_or(speed);
    if (injected(Op::rd_speed))
        return fail_request(fd, "SPI_IOC_RD_MAX_SPEED_HZ", value);
    if (!copy_out(address(arg), &value, sizeof value)) {
        errno = EFAULT;
        return fail_request(fd, "SPI_IOC_RD_MAX_SPEED_HZ", value);
    }
    event_log("ioctl fd=%d SPI_IOC_RD_MAX_SPEED_HZ value=%u", fd, value);
    return 0;
}

int set_mode8(NodeState& node, std::uint8_t mode) { return driver_write_mode(node, mode); }
int set_mode32(NodeState& node, std::uint32_t mode) { return driver_write_mode(node, mode); }
int set_lsb_first(NodeState& node, std::uint8_t lsb) { return driver_write_lsb_first(node, lsb); }
int set_bits(NodeState& node, std::uint8_t bits) { return driver_write_bits(node, bits); }
int set_speed(NodeState& node, std::uint32_t speed) { return driver_write_speed(node, speed); }

void pause_ns(std::uint64_t ns)
{
    if (ns == 0)
        return;
    struct {
        long sec;
        long nsec;
    } pause{static_cast<long>(ns / 1000000000ULL), static_cast<long>(ns % 1000000000ULL)};
    syscall(SYS_nanosleep, &pause, nullptr);
}

// The time a transfer keeps the caller: its delay, and with --realtime its
// wire time.
std::uint64_t transfer_ns(
    const NodeState& node, std::size_t len, std::uint32_t speed, std::uint8_t bits, std::uint16_t delay_usecs)
{
    std::uint64_t ns = 0;
    if (config.realtime)
        ns += driver_wire_ns(node, len, speed, bits);
    if (!config.no_delay)
        ns += std::uint64_t{delay_usecs} * 1000;
    return ns;
}

// spidev's bounce buffers.
constinit std::array<std::uint8_t, driver_bufsiz> bounce_tx{};
constinit std::array<std::uint8_t, driver_bufsiz> bounce_rx{};

void log_message_transfer(int fd, std::size_t n, const spi_ioc_transfer& t, std::span<const std::uint8_t> out,
    std::span<const std::uint8_t> in)
{
    std::array<std::uint8_t, sizeof(spi_ioc_transfer)> raw;
    std::memcpy(raw.data(), &t, raw.size());
    if (TransferHex hex; log_transfer_hex(hex, out, in)) {
        event_log("message fd=%d n=%zu tx_buf=0x%016llx rx_buf=0x%016llx len=%u speed_hz=%u "
                  "delay_usecs=%u bits_per_word=%u cs_change=%u tail=%02x%02x%02x%02x tx=%s rx=%s",
            fd, n, static_cast<unsigned long long>(t.tx_buf), static_cast<unsigned long long>(t.rx_buf), t.len,
            t.speed_hz, t.delay_usecs, t.bits_per_word, t.cs_change, raw[28], raw[29], raw[30], raw[31], hex.tx.data(),
            hex.rx.data());
    }
}

int fail_message(int fd, std::size_t n, int err)
{
    event_log("message fd=%d n=%zu error=%s", fd, n, errno_text(err));
    errno = err;
    return -1;
}

// SPI_IOC_MESSAGE(n) as spidev runs it: the records copied in, the
// transfers laid out in the bounce buffers (tx bytes copied in as they
// come), the whole message checked by the core before any transfer runs,
// then the transfers, then the rx bytes copied out.
int do_message(int fd, NodeState& node, long count, void* arg, std::uint64_t& pause)
{
    if (count < 0) {
        errno = static_cast<int>(-count);
        return fail_request(fd, "SPI_IOC_MESSAGE", 0);
    }
    if (count == 0)
        return 0;
    const auto n = static_cast<std::size_t>(count);
    // The largest request size field holds 511 records.
    static thread_local std::array<spi_ioc_transfer, 512> records;
    static thread_local std::array<BounceAt, 512> at;
    static thread_local std::array<MessageTransfer, 512> transfers;
    if (!copy_in(records.data(), address(arg), n * sizeof(spi_ioc_transfer)))
        return fail_message(fd, n, EFAULT);
    if (injected(Op::message))
        return fail_message(fd, n, errno);
    const std::span<const spi_ioc_transfer> message{records.data(), n};
    const std::size_t laid = driver_message_layout(message, at);
    for (std::size_t k = 0; k < laid; ++k)
        if (records[k].tx_buf != 0 && !copy_in(bounce_tx.data() + at[k].tx, records[k].tx_buf, records[k].len))
            return fail_message(fd, n, EFAULT);
    if (laid < n)
        return fail_message(fd, n, EMSGSIZE);
    if (const int err = driver_message_validate(message, node); err != 0)
        return fail_message(fd, n, -err);
    for (std::size_t k = 0; k < n; ++k) {
        const spi_ioc_transfer& t = records[k];
        transfers[k] = {t.tx_buf != 0 ? std::span<const std::uint8_t>{bounce_tx.data() + at[k].tx, t.len}
                                      : std::span<const std::uint8_t>{},
            t.rx_buf != 0 ? std::span<std::uint8_t>{bounce_rx.data() + at[k].rx, t.len} : std::span<std::uint8_t>{},
            t.len, t.bits_per_word, t.cs_change != 0};
    }
    driver_run_message(*board.image, config, node, {transfers.data(), n});
    for (std::size_t k = 0; k < n; ++k) {
        const spi_ioc_transfer& t = records[k];
        const std::size_t shown = t.len < driver_bufsiz ? t.len : driver_bufsiz;
        static constexpr std::array<std::uint8_t, driver_bufsiz> none{};
        log_message_transfer(fd, n, t, t.tx_buf != 0 ? transfers[k].tx : std::span{none.data(), shown},
            t.rx_buf != 0 ? std::span<const std::uint8_t>{transfers[k].rx} : std::span{none.data(), shown});
        pause += transfer_ns(node, t.len, t.speed_hz, t.bits_per_word, t.delay_usecs);
    }
    for (std::size_t k = 0; k < n; ++k)
        if (records[k].rx_buf != 0 && !copy_out(records[k].rx_buf, transfers[k].rx.data(), records[k].len))
            return fail_message(fd, n, EFAULT);
    return static_cast<int>(driver_message_total(message));
}

// A request on a node, with the board locked.
int node_request(int fd, NodeState& node, unsigned long request, void* arg, std::uint64_t& pause)
{
    std::array<char, 96> why{};
    if (!node_check(node, why)) {
        event_log("ioctl fd=%d board damaged: %s", fd, why.data());
        errno = EIO;
        return -1;
    }
    if (_IOC_TYPE(request) != SPI_IOC_MAGIC) {
        event_log("ioctl fd=%d request=0x%lx error=ENOTTY", fd, request);
        errno = ENOTTY;
        return -1;
    }
    switch (request) {
    case SPI_IOC_WR_MODE:
        return write_setting<std::uint8_t>(fd, Op::wr_mode, "SPI_IOC_WR_MODE", arg, node, set_mode8);
    case SPI_IOC_WR_MODE32:
        return write_setting<std::uint32_t>(fd, Op::wr_mode, "SPI_IOC_WR_MODE32", arg, node, set_mode32);
    case SPI_IOC_RD_MODE:
        return read_setting(fd, Op::rd_mode, "SPI_IOC_RD_MODE", arg, static_cast<std::uint8_t>(driver_read_mode(node)),
            config.readback_mode);
    case SPI_IOC_RD_MODE32:
        return read_setting(fd, Op::rd_mode, "SPI_IOC_RD_MODE32", arg, driver_read_mode(node), config.readback_mode);
    case SPI_IOC_WR_LSB_FIRST:
        return write_setting<std::uint8_t>(fd, Op::wr_mode, "SPI_IOC_WR_LSB_FIRST", arg, node, set_lsb_first);
    case SPI_IOC_RD_LSB_FIRST:
        return read_setting(
            fd, Op::rd_mode, "SPI_IOC_RD_LSB_FIRST", arg, driver_read_lsb_first(node), std::optional<std::uint8_t>{});
    case SPI_IOC_WR_BITS_PER_WORD:
        return write_setting<std::uint8_t>(fd, Op::wr_bits, "SPI_IOC_WR_BITS_PER_WORD", arg, node, set_bits);
    case SPI_IOC_RD_BITS_PER_WORD:
        return read_setting(fd, Op::rd_bits, "SPI_IOC_RD_BITS_PER_WORD", arg, driver_bits(node), config.readback_bits);
    case SPI_IOC_WR_MAX_SPEED_HZ:
        return write_setting<std::uint32_t>(fd, Op::wr_speed, "SPI_IOC_WR_MAX_SPEED_HZ", arg, node, set_speed);
    case SPI_IOC_RD_MAX_SPEED_HZ:
        return read_speed(fd, arg, node.speed, config.readback_speed);
    default:
        break;
    }
    const long count = driver_message_count(request);
    if (count == -ENOTTY) {
        event_log("ioctl fd=%d request=0x%lx error=ENOTTY", fd, request);
        errno = ENOTTY;
        return -1;
    }
    return do_message(fd, node, count, arg, pause);
}

int do_ioctl(int fd, unsigned long request, void* arg)
{
    const int slot = fdtable_get(fd);
    if (slot < 0)
        return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
    std::uint64_t pause = 0;
    board_lock(board);
    const int result = node_request(fd, board.image->nodes[static_cast<std::size_t>(slot)], request, arg, pause);
    const int err = errno;
    board_unlock(board);
    pause_ns(pause);
    errno = err;
    return result;
}

// Bytes the C library wrote into a node's descriptor by itself (its
// buffered streams call the kernel directly, not write above) are in the
// descriptor's file: sent to the node in order, as writes of at most the
// driver's buffer, then cleared. Done before the node's descriptor is used,
// closed or replaced, and when the process ends.
void drain_library_writes(int fd, int slot)
{
    static thread_local std::array<std::uint8_t, driver_bufsiz> tx;
    board_lock(board);
    const long end = syscall(SYS_lseek, fd, 0L, SEEK_END);
    // A write-only node's bytes are read back through a file of their own.
    long reader = fd;
    if (end > 0 && !can_read(fdtable_access(fd)))
        reader = reopen(fd, O_RDONLY | O_CLOEXEC);
    if (end > 0 && reader >= 0 && syscall(SYS_lseek, reader, 0L, SEEK_SET) == 0) {
        NodeState& node = board.image->nodes[static_cast<std::size_t>(slot)];
        std::array<char, 96> why{};
        while (node_check(node, why)) {
            const long n = syscall(SYS_read, reader, tx.data(), tx.size());
            if (n <= 0)
                break;
            const auto count = static_cast<std::size_t>(n);
            if (const int err = driver_rw_check(node, count); err != 0) {
                event_log("write fd=%d len=%zu error=%s", fd, count, errno_text(-err));
                continue;
            }
            std::memcpy(bounce_tx.data(), tx.data(), count);
            const MessageTransfer t{{bounce_tx.data(), count}, {}, static_cast<std::uint32_t>(count), 0, false};
            driver_run_message(*board.image, config, node, {&t, 1});
            static constexpr std::array<std::uint8_t, driver_bufsiz> none{};
            if (TransferHex hex; log_transfer_hex(hex, {tx.data(), count}, {none.data(), count}))
                event_log("write fd=%d len=%zu tx=%s rx=%s", fd, count, hex.tx.data(), hex.rx.data());
        }
        syscall(SYS_ftruncate, fd, 0L);
        syscall(SYS_lseek, fd, 0L, SEEK_SET);
    }
    if (reader != fd && reader >= 0)
        syscall(SYS_close, reader);
    board_unlock(board);
}

// spidev's half-duplex read (`in` set) or write: one transfer of `count`
// bytes at the node's word size and speed, refused past the buffer and in
// part words; the bytes of a write are taken before it runs, those of a
// read given after.
ssize_t node_read_write(int fd, int slot, std::uint8_t* in, const std::uint8_t* out, std::size_t count)
{
    const char* what = in != nullptr ? "read" : "write";
    // The kernel refuses these for the file's access mode before spidev.
    if (const Access access = fdtable_access(fd); in != nullptr ? !can_read(access) : !can_write(access)) {
        errno = EBADF;
        return -1;
    }
    drain_library_writes(fd, slot);
    if (count > driver_bufsiz) {
        event_log("%s fd=%d len=%zu error=EMSGSIZE", what, fd, count);
        errno = EMSGSIZE;
        return -1;
    }
    std::uint64_t pause = 0;
    board_lock(board);
    NodeState& node = board.image->nodes[static_cast<std::size_t>(slot)];
    std::array<char, 96> why{};
    int err = node_check(node, why) ? 0 : EIO;
    if (err == 0 && out != nullptr && !copy_in(bounce_tx.data(), address(out), count))
        err = EFAULT;
    if (err == 0)
        err = -driver_rw_check(node, count);
    if (err == 0) {
        const MessageTransfer t{
            out != nullptr ? std::span<const std::uint8_t>{bounce_tx.data(), count} : std::span<const std::uint8_t>{},
            in != nullptr ? std::span<std::uint8_t>{bounce_rx.data(), count} : std::span<std::uint8_t>{},
            static_cast<std::uint32_t>(count), 0, false};
        driver_run_message(*board.image, config, node, {&t, 1});
        pause = transfer_ns(node, count, 0, 0, 0);
        if (in != nullptr && !copy_out(address(in), bounce_rx.data(), count))
            err = EFAULT;
    }
    board_unlock(board);
    if (err != 0) {
        event_log("%s fd=%d len=%zu error=%s", what, fd, count, errno_text(err));
        errno = err;
        return -1;
    }
    static constexpr std::array<std::uint8_t, driver_bufsiz> none{};
    if (TransferHex hex;
        log_transfer_hex(hex, out != nullptr ? std::span{bounce_tx.data(), count} : std::span{none.data(), count},
            in != nullptr ? std::span{bounce_rx.data(), count} : std::span{none.data(), count}))
        event_log("%s fd=%d len=%zu tx=%s rx=%s", what, fd, count, hex.tx.data(), hex.rx.data());
    pause_ns(pause);
    return static_cast<ssize_t>(count);
}

// A descriptor of the node in `slot` went away: when it was the node's
// last open file anywhere, spidev's last close happened.
void note_maybe_last_close(int slot)
{
    board_lock(board);
    if (!node_in_use(slot))
        driver_last_close(board.image->nodes[static_cast<std::size_t>(slot)]);
    board_unlock(board);
}

int do_close(int fd)
{
    const int slot = fdtable_get(fd);
    if (slot < 0)
        return static_cast<int>(syscall(SYS_close, fd));
    drain_library_writes(fd, slot);
    fdtable_clear(fd);
    board_lock(board);
    syscall(SYS_close, fd);
    if (!node_in_use(slot))
        driver_last_close(board.image->nodes[static_cast<std::size_t>(slot)]);
    const bool fails = injected(Op::close);
    const int err = errno;
    board_unlock(board);
    if (fails) {
        event_log("close fd=%d error=%s", fd, errno_text(err));
        errno = err;
        return -1;
    }
    event_log("close fd=%d", fd);
    return 0;
}

int duplicated(int from, long to)
{
    if (to >= 0)
        fdtable_copy(from, static_cast<int>(to));
    return static_cast<int>(to);
}

int do_dup3(int from, int to, int flags)
{
    if (from == to) {
        // dup2 of a descriptor onto itself: nothing happens if it is open.
        if (syscall(SYS_fcntl, from, F_GETFD) < 0)
            return -1;
        return to;
    }
    const int replaced = fdtable_get(to);
    if (replaced >= 0)
        drain_library_writes(to, replaced);
    const int result = duplicated(from, syscall(SYS_dup3, from, to, flags));
    if (replaced >= 0 && result >= 0) {
        const int err = errno;
        note_maybe_last_close(replaced);
        errno = err;
    }
    return result;
}

using FcntlFn = int (*)(int, int, ...);

// The C library's own fcntl for everything but duplication.
int forward_fcntl(const char* symbol, int fd, int cmd, void* arg)
{
    if (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)
        return duplicated(fd, syscall(SYS_fcntl, fd, cmd, arg));
    static std::array<std::atomic<FcntlFn>, 3> next{};
    const std::size_t which = symbol[5] == '\0' ? 0 : symbol[5] == '6' ? 1 : 2;
    FcntlFn fn = next[which].load(std::memory_order_acquire);
    if (fn == nullptr) {
        fn = reinterpret_cast<FcntlFn>(dlsym(RTLD_NEXT, symbol));
        if (fn == nullptr) {
            errno = ENOSYS;
            return -1;
        }
        next[which].store(fn, std::memory_order_release);
    }
    return fn(fd, cmd, arg);
}

using SpawnFn = int (*)(
    pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const*, char* const*);

// posix_spawn makes its child without fork: recorded the same way.
int spawned(const char* symbol, pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
    const posix_spawnattr_t* attr, char* const* argv, char* const* envp)
{
    pid_t child = 0;
    const auto fn = reinterpret_cast<SpawnFn>(dlsym(RTLD_NEXT, symbol));
    if (fn == nullptr)
        return ENOSYS;
    const int rc = fn(&child, path, actions, attr, argv, envp);
    if (rc == 0) {
        const int err = errno;
        note_holder(held_slots(), static_cast<std::int32_t>(child));
        errno = err;
        if (pid != nullptr)
            *pid = child;
    }
    return rc;
}

} // namespace

// The wrappers keep the C library's signatures, not its parameter names.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

// For programs that run the tools in-process, one run after another: the
// configuration is read again from the environment, the board starts afresh
// and descriptors left open by the previous run are closed.
void spidev_sim_restart()
{
    for (int fd = 0; fd < fdtable_limit(); ++fd) {
        if (fdtable_get(fd) >= 0) {
            fdtable_clear(fd);
            syscall(SYS_close, fd);
        }
    }
    config = Config{};
    read_config();
    board_lock(board);
    board_reset(*board.image);
    const bool fits = board_setup(*board.image, config, settings_setup_digest(lookup));
    for (std::size_t i = 0; fits && i < config.node_count; ++i)
        slot_of[i] = board_attach(*board.image, config.nodes[i]);
    board_unlock(board);
    if (!fits)
        give_up("too many nodes on the board");
    messages_logged = 0;
}

void spidev_sim_confine(int on) { confined = on != 0; }

int open(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    return do_open(AT_FDCWD, path, flags, mode, 0);
}

int open64(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    return do_open(AT_FDCWD, path, flags, mode, O_LARGEFILE);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    return do_open(dirfd, path, flags, mode, 0);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    return do_open(dirfd, path, flags, mode, O_LARGEFILE);
}

int __open_2(const char* path, int flags) { return do_open(AT_FDCWD, path, flags, 0, 0); }
int __open64_2(const char* path, int flags) { return do_open(AT_FDCWD, path, flags, 0, O_LARGEFILE); }
int __openat_2(int dirfd, const char* path, int flags) { return do_open(dirfd, path, flags, 0, 0); }
int __openat64_2(int dirfd, const char* path, int flags) { return do_open(dirfd, path, flags, 0, O_LARGEFILE); }

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return do_ioctl(fd, request, arg);
}

// 32-bit glibc built with 64-bit time routes ioctl here.
int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return do_ioctl(fd, request, arg);
}

ssize_t read(int fd, void* buf, size_t count)
{
    const int slot = fdtable_get(fd);
    if (slot < 0)
        return syscall(SYS_read, fd, buf, count);
    return node_read_write(fd, slot, static_cast<std::uint8_t*>(buf), nullptr, count);
}

ssize_t __read_chk(int fd, void* buf, size_t count, size_t room)
{
    if (count > room)
        abort();
    return read(fd, buf, count);
}

ssize_t write(int fd, const void* buf, size_t count)
{
    const int slot = fdtable_get(fd);
    if (slot < 0)
        return syscall(SYS_write, fd, buf, count);
    return node_read_write(fd, slot, nullptr, static_cast<const std::uint8_t*>(buf), count);
}

int dup(int fd) { return duplicated(fd, syscall(SYS_dup, fd)); }
int dup2(int from, int to) { return do_dup3(from, to, 0); }
int dup3(int from, int to, int flags)
{
    if (from == to) {
        errno = EINVAL;
        return -1;
    }
    return do_dup3(from, to, flags);
}

int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return forward_fcntl("fcntl", fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return forward_fcntl("fcntl64", fd, cmd, arg);
}

#if defined(__arm__) || defined(__i386__)
// 32-bit glibc built with 64-bit time routes fcntl here.
int __fcntl_time64(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return forward_fcntl("__fcntl_time64", fd, cmd, arg);
}
#endif

int close(int fd) { return do_close(fd); }

// A child holds the nodes its parent holds until it closes them or execs
// with them close-on-exec; the parent records it before the fork returns,
// so the parent's close that follows already finds it. A child started by
// vfork or clone is found once it execs a program with the simulator.
pid_t fork()
{
    using ForkFn = pid_t (*)();
    static std::atomic<ForkFn> next{};
    ForkFn fn = next.load(std::memory_order_acquire);
    if (fn == nullptr) {
        fn = reinterpret_cast<ForkFn>(dlsym(RTLD_NEXT, "fork"));
        if (fn == nullptr) {
            errno = ENOSYS;
            return -1;
        }
        next.store(fn, std::memory_order_release);
    }
    const pid_t pid = fn();
    if (pid > 0) {
        const int err = errno;
        note_holder(held_slots(), static_cast<std::int32_t>(pid));
        errno = err;
    }
    return pid;
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr,
    char* const argv[], char* const envp[])
{
    return spawned("posix_spawn", pid, path, actions, attr, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr,
    char* const argv[], char* const envp[])
{
    return spawned("posix_spawnp", pid, file, actions, attr, argv, envp);
}

// A stream on a node closed by the program: its buffered bytes reach the
// node before the C library closes the descriptor by itself.
int fclose(FILE* stream)
{
    using FcloseFn = int (*)(FILE*);
    static std::atomic<FcloseFn> next{};
    FcloseFn fn = next.load(std::memory_order_acquire);
    if (fn == nullptr) {
        fn = reinterpret_cast<FcloseFn>(dlsym(RTLD_NEXT, "fclose"));
        if (fn == nullptr) {
            errno = ENOSYS;
            return EOF;
        }
        next.store(fn, std::memory_order_release);
    }
    // The C library declares the stream non-null; a null one is the
    // caller's fault there as here.
    const int fd = fileno(stream);
    const int slot = fdtable_get(fd);
    if (slot < 0)
        return fn(stream);
    std::fflush(stream);
    drain_library_writes(fd, slot);
    fdtable_clear(fd);
    const int result = fn(stream);
    const int err = errno;
    note_maybe_last_close(slot);
    errno = err;
    return result;
}

} // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
