// SPDX-License-Identifier: MIT
// Node operations: open, ioctl, read, write, close, dup, close_range.
#include "nodes.hpp"

#include "board_file.hpp"
#include "descriptors.hpp"
#include "driver.hpp"
#include "event_log.hpp"
#include "file_calls.hpp"
#include "node_files.hpp"
#include "raw_syscall.hpp"
#include "requests.hpp"
#include "session.hpp"
#include "user_copy.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// Older headers: the number is the same on every architecture.
#ifndef SYS_close_range
#define SYS_close_range 436
#endif

namespace sim {

namespace {

// A new open file, with `flags`, of the file open on `fd` (through /proc).
long reopen(long fd, int flags)
{
    std::array<char, 40> path{};
    std::snprintf(path.data(), path.size(), "/proc/self/fd/%ld", fd);
    return sys(SYS_openat, AT_FDCWD, path.data(), flags, 0);
}

// Whether an open with `flags` leaves a file other than a fresh memfd's
// (read-write, no other status flag).
bool reopen_needed(int flags) { return (flags & ~(O_CLOEXEC | O_LARGEFILE | O_CREAT | O_TRUNC | O_NOCTTY)) != O_RDWR; }

// The memfd `fd` made a file opened with `flags`, on the same descriptor:
// reopened through /proc, so that the kernel keeps the access mode and
// status flags (fcntl F_GETFL, FIONBIO, a program exec'd with it see them)
// and refuses what it refuses for an existing device (O_CREAT with O_EXCL,
// O_DIRECT, O_DIRECTORY). Without /proc, the status flags alone. -1 with
// errno when the open fails.
long with_flags(long fd, int flags)
{
    const long reopened = reopen(fd, (flags & ~O_NOFOLLOW) | O_CLOEXEC);
    if (reopened < 0 && (errno == ENOENT || errno == EACCES)) {
        sys(SYS_fcntl, fd, F_SETFL, flags & (O_APPEND | O_NONBLOCK | O_ASYNC | O_NOATIME));
        return fd;
    }
    const long placed = reopened < 0 ? -1 : sys(SYS_dup3, reopened, fd, flags & O_CLOEXEC);
    const int err = errno;
    if (reopened >= 0)
        sys(SYS_close, reopened);
    if (placed < 0) {
        sys(SYS_close, fd);
        errno = err;
        return -1;
    }
    return fd;
}

// A new open file of the node in `slot`, opened with `flags`: a memfd
// named after the node, with the open's flags, marked as the node's open
// file. Called with the board locked.
long create_node_file(int slot, int flags, NodeFd& nf)
{
    const bool ioctl_only = (flags & O_ACCMODE) == O_ACCMODE;
    std::array<char, 96> name{};
    if (!node_file_name(name, slot, board_id(), ioctl_only)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    long fd = sys(SYS_memfd_create, name.data(), (flags & O_CLOEXEC) != 0 ? 1U : 0U); // MFD_CLOEXEC
    // Mode 3 opens neither for reading nor for writing, so its file could
    // hold no lock: the memfd stays read-write, its name tells the mode.
    const int file_flags = ioctl_only ? (flags & ~O_ACCMODE) | O_RDWR : flags;
    if (fd >= 0 && reopen_needed(file_flags))
        fd = with_flags(fd, file_flags);
    FileStat st{};
    if (fd >= 0 && !file_stat(static_cast<int>(fd), st)) {
        const int err = errno;
        sys(SYS_close, fd);
        errno = err;
        return -1;
    }
    if (fd < 0)
        return -1;
    // The mark is how every process tells that the node is still open
    // somewhere (its last close resets the speed): an open that cannot be
    // marked (the kernel out of lock memory, a sandbox that refuses
    // open-file-description locks) fails with that error rather than leave
    // a node that looks closed.
    if (!mark_open_file(static_cast<int>(fd), node_mark(slot), access_of_flags(flags))) {
        const int err = errno;
        sys(SYS_close, fd);
        event_log("open slot=%d cannot mark its open file: error=%s", slot, errno_text(err));
        errno = err;
        return -1;
    }
    note_memfd_device(st.dev);
    nf = {slot, access_of_flags(flags), st.ino & fdtable_inode_mask};
    return fd;
}

int open_elsewhere(int dirfd, const char* path, int flags, mode_t mode, int large)
{
    const long fd = sys(SYS_openat, dirfd, path, flags | large, mode);
    if (path != nullptr && std::strncmp(path, "/dev/spidev", 11) == 0) {
        const int err = errno;
        if (fd < 0)
            event_log(
                "open path=%s flags=0x%x passthrough error=%s", path, static_cast<unsigned>(flags), errno_text(err));
        else
            event_log("open path=%s flags=0x%x passthrough fd=%ld", path, static_cast<unsigned>(flags), fd);
        errno = err;
    }
    return static_cast<int>(fd);
}

// O_PATH names the node without opening it: spidev never sees it, and the
// kernel refuses ioctl, read and write on it (EBADF). A memfd of the node
// opened with O_PATH, that no lock marks and the table does not note.
int open_path_only(int slot, const char* path, int flags)
{
    std::array<char, 96> name{};
    if (!node_file_name(name, slot, board_id(), false)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    long fd = sys(SYS_memfd_create, name.data(), (flags & O_CLOEXEC) != 0 ? 1U : 0U);
    if (fd >= 0)
        fd = with_flags(fd, flags);
    if (fd >= 0)
        event_log("open path=%s flags=0x%x fd=%ld", path, static_cast<unsigned>(flags), fd);
    return static_cast<int>(fd);
}

// Bytes the C library wrote into a node's descriptor by itself (its
// buffered streams call the kernel directly, not write below) are in the
// descriptor's file: sent to the node in order, as writes of at most the
// driver's buffer, then cleared. Done before the node's descriptor is used,
// closed or replaced, and when the process ends. False, with nothing done,
// when `fd` is not the open file `nf` any more. Called with the board
// locked.
bool drain_library_writes(int fd, const NodeFd& nf)
{
    FileStat st{};
    if (!file_stat(fd, st) || !same_open_file(nf, st))
        return false;
    if (st.size == 0)
        return true;
    // A write-only node's bytes are read back through a file of their own;
    // those written into a file of mode 3 the kernel would have refused.
    long reader = nf.access == Access::neither ? -1 : fd;
    if (nf.access == Access::write_only)
        reader = reopen(fd, O_RDONLY | O_CLOEXEC);
    static std::array<std::uint8_t, driver_bufsiz> tx;
    NodeState& node = node_state(nf.slot);
    std::array<char, 96> why{};
    const bool readable = reader >= 0 && sys(SYS_lseek, reader, 0L, SEEK_SET) == 0;
    while (readable && node_usable(node, why)) {
        const long n = sys(SYS_read, reader, tx.data(), tx.size());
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
    sys(SYS_ftruncate, fd, 0L);
    sys(SYS_lseek, fd, 0L, SEEK_SET);
    if (reader != fd && reader >= 0)
        sys(SYS_close, reader);
    return true;
}

// spidev's half-duplex read (`in` set) or write: one transfer of `count`
// bytes at the node's word size and speed, refused past the buffer and in
// part words; the bytes of a write are taken before it runs, those of a
// read given after. The kernel refuses a read or write the file's access
// mode does not allow (EBADF) before spidev sees it.
ssize_t node_read_write(int fd, const NodeFd& nf, std::uint8_t* in, const std::uint8_t* out, std::size_t count)
{
    const char* what = in != nullptr ? "read" : "write";
    std::uint64_t pause = 0;
    lock_board();
    if (!drain_library_writes(fd, nf)) {
        // Not the node's open file any more: closed and opened again by
        // means the library does not see.
        unlock_board();
        forget(fd);
        return in != nullptr ? sys(SYS_read, fd, in, count) : sys(SYS_write, fd, out, count);
    }
    NodeState& node = node_state(nf.slot);
    std::array<char, 96> why{};
    int err = 0;
    if (in != nullptr ? !can_read(nf.access) : !can_write(nf.access)) {
        err = EBADF;
    } else if (count > driver_bufsiz) {
        event_log("%s fd=%d len=%zu error=EMSGSIZE", what, fd, count);
        err = EMSGSIZE;
    } else {
        err = node_usable(node, why) ? 0 : EIO;
        if (err == 0 && out != nullptr && !copy_in(bounce_tx.data(), address(out), count))
            err = EFAULT;
        if (err == 0)
            err = -driver_rw_check(node, count);
        if (err == 0) {
            const MessageTransfer t{out != nullptr ? std::span<const std::uint8_t>{bounce_tx.data(), count}
                                                   : std::span<const std::uint8_t>{},
                in != nullptr ? std::span<std::uint8_t>{bounce_rx.data(), count} : std::span<std::uint8_t>{},
                static_cast<std::uint32_t>(count), 0, false};
            driver_run_message(*board.image, config, node, {&t, 1});
            spi_ioc_transfer plain{};
            plain.len = static_cast<std::uint32_t>(count);
            pause = transfer_ns(node, plain, false);
            if (in != nullptr && !copy_out(address(in), bounce_rx.data(), count))
                err = EFAULT;
        }
        if (err != 0) {
            event_log("%s fd=%d len=%zu error=%s", what, fd, count, errno_text(err));
        } else {
            // Logged before the lock goes: the buffers are the process's.
            static constexpr std::array<std::uint8_t, driver_bufsiz> none{};
            if (TransferHex hex; log_transfer_hex(hex,
                    out != nullptr ? std::span{bounce_tx.data(), count} : std::span{none.data(), count},
                    in != nullptr ? std::span{bounce_rx.data(), count} : std::span{none.data(), count}))
                event_log("%s fd=%d len=%zu tx=%s rx=%s", what, fd, count, hex.tx.data(), hex.rx.data());
        }
    }
    unlock_board();
    if (err != 0) {
        errno = err;
        return -1;
    }
    pause_ns(pause);
    return static_cast<ssize_t>(count);
}

// The node `fd` was before a call replaced or closed it: spidev's last
// close when it was the last open file.
void settle(int slot)
{
    lock_board();
    settle_last_close(slot);
    unlock_board();
}

// The node descriptor `fd` is about to go (closed or replaced): its
// library writes sent, forgotten. The slot, or -1 when it is no node's
// open file.
int release(int fd)
{
    const NodeFd nf = node_of(fd);
    if (nf.slot < 0)
        return -1;
    lock_board();
    const bool same = drain_library_writes(fd, nf);
    unlock_board();
    forget(fd);
    return same ? nf.slot : -1;
}

// Whether the kernel has close_range (5.9 and later; an emulator may lack
// it): asked once, with a range that holds no descriptor.
bool close_range_works()
{
    static std::atomic<int> works{-1};
    int known = works.load(std::memory_order_relaxed);
    if (known < 0) {
        const int err = errno;
        known = sys(SYS_close_range, ~0U, ~0U, 0) == 0 || errno != ENOSYS ? 1 : 0;
        errno = err;
        works.store(known, std::memory_order_relaxed);
    }
    return known == 1;
}

// The library's own descriptors, which a program's close_range must leave:
// the program cannot know of them.
std::array<long, 2> library_fds()
{
    std::array<long, 2> fds{board.fd, event_log_fd()};
    if (fds[0] > fds[1])
        std::swap(fds[0], fds[1]);
    return fds;
}

} // namespace

int node_open(int dirfd, const char* path, int flags, mode_t mode, int large)
{
    const int slot = node_for_path(dirfd, path);
    if (slot < 0 && confined) {
        errno = ENOENT;
        return -1;
    }
    if (slot < 0)
        return open_elsewhere(dirfd, path, flags, mode, large);
    if ((flags & O_PATH) != 0)
        return open_path_only(slot, path, flags | large);
    lock_board();
    if (injected(Op::open)) {
        const int err = errno;
        unlock_board();
        event_log("open path=%s flags=0x%x error=%s", path, static_cast<unsigned>(flags), errno_text(err));
        errno = err;
        return -1;
    }
    // The first user: whatever closed the node last (a process may end
    // without calling close), spidev set its speed back then.
    settle_last_close(slot);
    NodeFd nf{};
    long fd = create_node_file(slot, flags | large, nf);
    if (fd >= fdtable_size) {
        sys(SYS_close, fd);
        errno = EMFILE;
        fd = -1;
    }
    const int err = errno;
    if (fd >= 0)
        note_node(static_cast<int>(fd), nf);
    unlock_board();
    if (fd < 0) {
        errno = err;
        return -1;
    }
    event_log("open path=%s flags=0x%x fd=%ld", path, static_cast<unsigned>(flags), fd);
    return static_cast<int>(fd);
}

int node_ioctl(int fd, unsigned long request, void* arg)
{
    NodeFd nf = node_of(fd);
    // A node's descriptor the library did not see coming (passed over a
    // socket by a call it does not wrap) is found at its first request.
    if (nf.slot < 0 && _IOC_TYPE(request) == SPI_IOC_MAGIC)
        nf = adopt(fd);
    if (nf.slot < 0)
        return static_cast<int>(sys(SYS_ioctl, fd, request, arg));
    if (const char* name = file_request_name(request); name != nullptr)
        return file_request(fd, name, request, arg);
    std::uint64_t pause = 0;
    lock_board();
    const int result = node_request(fd, node_state(nf.slot), request, arg, pause);
    const int err = errno;
    unlock_board();
    pause_ns(pause);
    errno = err;
    return result;
}

ssize_t node_read(int fd, void* buf, std::size_t count)
{
    const NodeFd nf = node_of(fd);
    if (nf.slot < 0)
        return sys(SYS_read, fd, buf, count);
    return node_read_write(fd, nf, static_cast<std::uint8_t*>(buf), nullptr, count);
}

ssize_t node_write(int fd, const void* buf, std::size_t count)
{
    const NodeFd nf = node_of(fd);
    if (nf.slot < 0)
        return sys(SYS_write, fd, buf, count);
    return node_read_write(fd, nf, nullptr, static_cast<const std::uint8_t*>(buf), count);
}

int node_close(int fd)
{
    const NodeFd nf = node_of(fd);
    if (nf.slot < 0)
        return static_cast<int>(sys(SYS_close, fd));
    lock_board();
    if (!drain_library_writes(fd, nf)) {
        unlock_board();
        forget(fd);
        return static_cast<int>(sys(SYS_close, fd));
    }
    forget(fd);
    sys(SYS_close, fd);
    settle_last_close(nf.slot);
    const bool fails = injected(Op::close);
    const int err = errno;
    unlock_board();
    if (fails) {
        event_log("close fd=%d error=%s", fd, errno_text(err));
        errno = err;
        return -1;
    }
    event_log("close fd=%d", fd);
    return 0;
}

int node_dup(int fd)
{
    const long to = sys(SYS_dup, fd);
    if (to >= 0)
        note_copy(fd, static_cast<int>(to));
    return static_cast<int>(to);
}

int node_dup3(int from, int to, int flags, bool dup3_rules)
{
    if (from == to) {
        if (dup3_rules) {
            errno = EINVAL;
            return -1;
        }
        // dup2 of a descriptor onto itself: nothing happens if it is open.
        return sys(SYS_fcntl, from, F_GETFD) < 0 ? -1 : to;
    }
    // The node on `to` gets its library writes before it is replaced; it
    // stays the node when the dup fails.
    const NodeFd replaced = node_of(to);
    bool same = false;
    if (replaced.slot >= 0) {
        lock_board();
        same = drain_library_writes(to, replaced);
        unlock_board();
    }
    const long result = sys(SYS_dup3, from, to, flags);
    const int err = errno;
    if (result >= 0)
        note_copy(from, to);
    else if (replaced.slot >= 0 && !same)
        forget(to);
    if (result >= 0 && same)
        settle(replaced.slot);
    errno = err;
    return static_cast<int>(result);
}

bool node_fcntl(int fd, int cmd, void* arg, int& result)
{
    if (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) {
        const long to = sys(SYS_fcntl, fd, cmd, arg);
        if (to >= 0)
            note_copy(fd, static_cast<int>(to));
        result = static_cast<int>(to);
        return true;
    }
    return node_file_fcntl(fd, cmd, arg, result);
}

int node_close_range(unsigned first, unsigned last, int flags)
{
    if (first > last) {
        errno = EINVAL;
        return -1;
    }
    const bool works = close_range_works();
    const bool closes = (flags & CLOSE_RANGE_CLOEXEC) == 0;
    // The nodes' descriptors in the range, released (and without
    // close_range closed here: the caller, told ENOSYS, closes the rest its
    // own way).
    unsigned slots = 0;
    const long end = last < static_cast<unsigned>(fdtable_limit()) ? last + 1L : fdtable_limit();
    for (long fd = first; closes && fd < end; ++fd) {
        if (const int slot = release(static_cast<int>(fd)); slot >= 0) {
            slots |= 1U << static_cast<unsigned>(slot);
            event_log("close fd=%ld", fd);
            if (!works)
                sys(SYS_close, fd);
        }
    }
    // The range in pieces around the library's own descriptors.
    int result = works ? 0 : -1;
    int err = ENOSYS;
    const auto close_piece = [&](unsigned from, unsigned to) {
        if (works && from <= to && sys(SYS_close_range, from, to, flags) != 0 && result == 0) {
            result = -1;
            err = errno;
        }
    };
    unsigned from = first;
    bool rest = true;
    for (const long keep : library_fds()) {
        if (keep < 0 || static_cast<unsigned long>(keep) < from || static_cast<unsigned long>(keep) > last)
            continue;
        if (static_cast<unsigned>(keep) > from)
            close_piece(from, static_cast<unsigned>(keep) - 1);
        rest = static_cast<unsigned>(keep) < last;
        from = static_cast<unsigned>(keep) + 1;
    }
    if (rest)
        close_piece(from, last);
    if (slots != 0) {
        lock_board();
        for (int slot = 0; slot < 32; ++slot)
            if ((slots & (1U << static_cast<unsigned>(slot))) != 0)
                settle_last_close(slot);
        unlock_board();
    }
    if (result != 0)
        errno = err;
    return result;
}

void note_received_message(msghdr& msg)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            note_received(fd);
        }
    }
}

int stream_release(int fd) { return release(fd); }

void stream_released(int slot)
{
    if (slot >= 0)
        settle(slot);
}

void nodes_finish()
{
    for (int fd = 0; fd < fdtable_limit(); ++fd) {
        const NodeFd nf = node_of(fd);
        if (nf.slot < 0)
            continue;
        lock_board();
        if (drain_library_writes(fd, nf)) {
            forget(fd);
            sys(SYS_close, fd);
            settle_last_close(nf.slot);
        }
        unlock_board();
    }
}

void nodes_close_all()
{
    for (int fd = 0; fd < fdtable_limit(); ++fd) {
        if (fdtable_get(fd) >= 0) {
            fdtable_clear(fd);
            sys(SYS_close, fd);
        }
    }
}

} // namespace sim
