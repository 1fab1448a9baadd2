// SPDX-License-Identifier: MIT
// The process's descriptors of nodes, their open files, and the last close.
#include "descriptors.hpp"

#include "board.hpp"
#include "driver.hpp"
#include "node_files.hpp"
#include "raw_syscall.hpp"
#include "session.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim {

namespace {

// The process whose descriptors the table describes.
constinit std::atomic<long> owner{0};
// A process that shares this memory but not its descriptors (a vfork
// child, or the child of a clone the library cannot tell from one) that
// found the table not its own; 0 when none is known. While one is, the
// lookups ask the kernel which process they run in.
constinit std::atomic<long> guest{0};
constinit std::atomic<std::uint64_t> memfd_dev{0};

long this_process() { return sys(SYS_getpid); }

// Whether processes `a` and `b` share their memory: 1 yes, 0 no, -1 when
// the kernel does not say.
int share_memory(long a, long b)
{
    const long order = sys(SYS_kcmp, a, b, KCMP_VM, 0, 0);
    return order < 0 ? -1 : order == 0 ? 1 : 0;
}

// Whether this process may change the table. A child forked through the
// C library notes itself as the owner at once; a child made otherwise
// (vfork, clone) finds another owner: with memory of its own it takes the
// table over, with the owner's memory (or when that cannot be told) it
// leaves the table alone and its lookups check each descriptor.
bool table_ours()
{
    const int err = errno;
    const long pid = this_process();
    const long noted = owner.load(std::memory_order_relaxed);
    bool ours = pid == noted;
    if (!ours && share_memory(pid, noted) == 0) {
        owner.store(pid, std::memory_order_relaxed);
        ours = true;
    }
    if (!ours)
        guest.store(pid, std::memory_order_relaxed);
    errno = err;
    return ours;
}

void after_fork_child()
{
    owner.store(this_process(), std::memory_order_relaxed);
    guest.store(0, std::memory_order_relaxed);
}

// Which node of this board the open file on `fd` is, from its name and
// flags, without the table; slot -1 when it is none. A descriptor made with
// O_PATH opened no node.
NodeFd identify(int fd)
{
    const int err = errno;
    NodeFd nf{-1, Access::read_write, 0};
    std::array<char, 40> link{};
    std::array<char, 160> target{};
    std::snprintf(link.data(), link.size(), "/proc/self/fd/%d", fd);
    const long n = sys(SYS_readlinkat, AT_FDCWD, link.data(), target.data(), target.size() - 1);
    LinkedNode linked{};
    FileStat st{};
    long flags = -1;
    if (n > 0 && node_link_parse(target.data(), board_id(), static_cast<int>(max_nodes), linked) &&
        node_state(linked.slot).chip.chip != Chip::none && file_stat(fd, st) &&
        (flags = sys(SYS_fcntl, fd, F_GETFL)) >= 0 && (flags & O_PATH) == 0) {
        note_memfd_device(st.dev);
        nf = {linked.slot, linked.ioctl_only ? Access::neither : access_of_flags(static_cast<int>(flags)),
            st.ino & fdtable_inode_mask};
    }
    errno = err;
    return nf;
}

NodeFd entry_of(int fd) { return {fdtable_get(fd), fdtable_access(fd), fdtable_inode(fd)}; }

// node_of while a guest is known.
NodeFd guest_node_of(int fd, long known_guest)
{
    const NodeFd noted = entry_of(fd);
    const int err = errno;
    const long pid = this_process();
    if (pid != known_guest) {
        // The owner, once its vfork child runs no more (exec or exit), or
        // shares its memory no more, forgets it.
        if (pid == owner.load(std::memory_order_relaxed) && share_memory(pid, known_guest) != 1)
            guest.compare_exchange_strong(known_guest, 0, std::memory_order_relaxed);
        errno = err;
        return noted;
    }
    FileStat st{};
    NodeFd nf{-1, Access::read_write, 0};
    if (file_stat(fd, st))
        nf = noted.slot >= 0 && same_open_file(noted, st) ? noted : identify(fd);
    errno = err;
    return nf;
}

// Descriptors of nodes of this board inherited through exec.
void adopt_inherited()
{
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return;
    const long own = static_cast<long>(dirfd(dir));
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        const long fd = std::atol(e->d_name);
        if (fd != own && fd < fdtable_size) {
            if (const NodeFd nf = identify(static_cast<int>(fd)); nf.slot >= 0)
                fdtable_set(static_cast<int>(fd), nf.slot, nf.access, nf.inode);
        }
    }
    closedir(dir);
}

} // namespace

void descriptors_start()
{
    owner.store(this_process(), std::memory_order_relaxed);
    pthread_atfork(nullptr, nullptr, after_fork_child);
    adopt_inherited();
}

NodeFd node_of(int fd)
{
    const long known_guest = guest.load(std::memory_order_relaxed);
    if (known_guest == 0)
        return entry_of(fd);
    return guest_node_of(fd, known_guest);
}

NodeFd adopt(int fd)
{
    const NodeFd nf = identify(fd);
    if (nf.slot >= 0)
        note_node(fd, nf);
    return nf;
}

void note_received(int fd)
{
    const NodeFd nf = identify(fd);
    if (nf.slot >= 0)
        note_node(fd, nf);
    else if (fdtable_get(fd) >= 0)
        forget(fd);
}

bool same_open_file(const NodeFd& nf, const FileStat& st)
{
    return st.dev == memfd_dev.load(std::memory_order_relaxed) && (st.ino & fdtable_inode_mask) == nf.inode;
}

std::uint64_t memfd_device() { return memfd_dev.load(std::memory_order_relaxed); }

void note_memfd_device(std::uint64_t dev) { memfd_dev.store(dev, std::memory_order_relaxed); }

void note_node(int fd, const NodeFd& nf)
{
    if (table_ours())
        fdtable_set(fd, nf.slot, nf.access, nf.inode);
}

void forget(int fd)
{
    if (table_ours())
        fdtable_clear(fd);
}

void note_copy(int from, int to)
{
    if ((fdtable_get(from) >= 0 || fdtable_get(to) >= 0) && table_ours())
        fdtable_copy(from, to);
}

bool node_open_anywhere(int slot)
{
    const int err = errno;
    int found = marked_anywhere(node_mark(slot));
    // Without /proc/locks only this process's own descriptors can be seen.
    for (int fd = 0; found < 0 && fd < fdtable_limit(); ++fd)
        if (fdtable_get(fd) == slot)
            found = 1;
    errno = err;
    return found == 1;
}

void settle_last_close(int slot)
{
    if (!node_open_anywhere(slot))
        driver_last_close(node_state(slot));
}

} // namespace sim
