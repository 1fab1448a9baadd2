// SPDX-License-Identifier: MIT
// The descriptor table: per descriptor, the node, access and inode noted.
#include "fdtable.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <fcntl.h>

namespace sim {

namespace {

// Per descriptor: slot + 1 in the low byte, the access in the next, the
// inode's low 48 bits above them; one word, so a reader never sees half of
// an entry.
constinit std::array<std::atomic<std::uint64_t>, fdtable_size> table{};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the wrappers must not lock to read the table");

// One past the highest descriptor ever set: how far a sweep must look.
constinit std::atomic<int> limit{0};

bool in_range(int fd) { return fd >= 0 && fd < fdtable_size; }

std::uint64_t entry(int fd)
{
    return in_range(fd) ? table[static_cast<std::size_t>(fd)].load(std::memory_order_acquire) : 0;
}

} // namespace

Access access_of_flags(int flags)
{
    switch (flags & O_ACCMODE) {
    case O_RDONLY:
        return Access::read_only;
    case O_WRONLY:
        return Access::write_only;
    case O_RDWR:
        return Access::read_write;
    default:
        return Access::neither;
    }
}

int fdtable_get(int fd) { return static_cast<int>(entry(fd) & 0xFFU) - 1; }

Access fdtable_access(int fd) { return static_cast<Access>(entry(fd) >> 8U & 3U); }

std::uint64_t fdtable_inode(int fd) { return entry(fd) >> 16U; }

bool fdtable_set(int fd, int slot, Access access, std::uint64_t inode)
{
    if (!in_range(fd) || slot < 0 || slot > 254)
        return false;
    const std::uint64_t e = static_cast<std::uint64_t>(slot + 1) | static_cast<std::uint64_t>(access) << 8U |
        (inode & fdtable_inode_mask) << 16U;
    table[static_cast<std::size_t>(fd)].store(e, std::memory_order_release);
    int seen = limit.load(std::memory_order_relaxed);
    while (seen <= fd && !limit.compare_exchange_weak(seen, fd + 1, std::memory_order_relaxed)) { }
    return true;
}

void fdtable_clear(int fd)
{
    if (in_range(fd))
        table[static_cast<std::size_t>(fd)].store(0, std::memory_order_release);
}

void fdtable_copy(int from, int to)
{
    const std::uint64_t e = entry(from);
    if (e == 0)
        fdtable_clear(to);
    else
        fdtable_set(to, static_cast<int>(e & 0xFFU) - 1, static_cast<Access>(e >> 8U & 3U), e >> 16U);
}

int fdtable_limit() { return limit.load(std::memory_order_relaxed); }

void fdtable_clear_all()
{
    for (auto& e : table)
        e.store(0, std::memory_order_release);
}

} // namespace sim
