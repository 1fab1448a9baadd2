// SPDX-License-Identifier: MIT
#include "fdtable.hpp"

#include <array>
#include <atomic>
#include <cstdint>

namespace sim {

namespace {

// Slot + 1 per descriptor.
constinit std::array<std::atomic<std::uint8_t>, fdtable_size> table{};

// One past the highest descriptor ever set: how far a sweep must look.
constinit std::atomic<int> limit{0};

bool in_range(int fd) { return fd >= 0 && fd < fdtable_size; }

} // namespace

int fdtable_get(int fd)
{
    if (!in_range(fd))
        return -1;
    return static_cast<int>(table[static_cast<std::size_t>(fd)].load(std::memory_order_acquire)) - 1;
}

bool fdtable_set(int fd, int slot)
{
    if (!in_range(fd) || slot < 0 || slot > 254)
        return false;
    table[static_cast<std::size_t>(fd)].store(static_cast<std::uint8_t>(slot + 1), std::memory_order_release);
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
        fdtable_set(to, slot);
}

int fdtable_limit() { return limit.load(std::memory_order_relaxed); }

void fdtable_clear_all()
{
    for (auto& e : table)
        e.store(0, std::memory_order_release);
}

} // namespace sim
