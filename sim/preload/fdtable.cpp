// SPDX-License-Identifier: MIT
#include "fdtable.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <fcntl.h>

namespace sim {

namespace {

// Per descriptor: slot + 1 in the low byte, the access above it.
constinit std::array<std::atomic<std::uint16_t>, fdtable_size> table{};

// One past the highest descriptor ever set: how far a sweep must look.
constinit std::atomic<int> limit{0};

bool in_range(int fd) { return fd >= 0 && fd < fdtable_size; }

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

int fdtable_get(int fd)
{
    if (!in_range(fd))
        return -1;
    return static_cast<int>(table[static_cast<std::size_t>(fd)].load(std::memory_order_acquire) & 0xFFU) - 1;
}

Access fdtable_access(int fd)
{
    if (!in_range(fd))
        return Access::read_write;
    return static_cast<Access>(table[static_cast<std::size_t>(fd)].load(std::memory_order_acquire) >> 8U);
}

bool fdtable_set(int fd, int slot, Access access)
{
    if (!in_range(fd) || slot < 0 || slot > 254)
        return false;
    const auto entry =
        static_cast<std::uint16_t>(static_cast<unsigned>(slot + 1) | static_cast<unsigned>(access) << 8U);
    table[static_cast<std::size_t>(fd)].store(entry, std::memory_order_release);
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
    const int slot = fdtable_get(from);
    if (slot < 0)
        fdtable_clear(to);
    else
        fdtable_set(to, slot, fdtable_access(from));
}

int fdtable_limit() { return limit.load(std::memory_order_relaxed); }

void fdtable_clear_all()
{
    for (auto& e : table)
        e.store(0, std::memory_order_release);
}

} // namespace sim
