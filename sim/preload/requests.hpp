// SPDX-License-Identifier: MIT
// spidev's requests on a node, as the driver answers them.
// The settings, SPI_IOC_MESSAGE through its bounce buffers, and the time a
// transfer keeps the caller. Everything here runs with the board locked.
#pragma once

#include "board.hpp"
#include "driver.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace sim {

// spidev's bounce buffers, shared by the process's threads under the lock.
extern std::array<std::uint8_t, driver_bufsiz> bounce_tx;
extern std::array<std::uint8_t, driver_bufsiz> bounce_rx;

// Whether the node's state is one a request may run on, called with the
// board locked: a board left mid-request by a process that died is repaired
// first (board_recover). False, with the reason, when it cannot be.
bool node_usable(NodeState& node, std::span<char> why);

// A request of spidev's (type SPI_IOC_MAGIC) or another the driver refuses
// (ENOTTY) on the node open on `fd`: its result, or -1 with errno; `pause`
// grows by the time its transfers keep the caller.
int node_request(int fd, NodeState& node, unsigned long request, void* arg, std::uint64_t& pause);

// The time a transfer keeps the caller, as the SPI core and a controller
// would take it: with --realtime its time on the wire (word delays
// included), and, unless --no-delay, its delay and the cs_change delay
// when it deselects the chip before the message's next transfer.
std::uint64_t transfer_ns(const NodeState& node, const spi_ioc_transfer& t, bool cs_change_before_next);
// Sleeps `ns` nanoseconds (none for 0). Called with the board unlocked.
void pause_ns(std::uint64_t ns);

} // namespace sim
