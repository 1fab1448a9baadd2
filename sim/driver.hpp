// The spidev driver's side of the simulator, as pure functions over one
// node's state: its requests, its messages, read and write, and which node
// a path names.
#pragma once

#include "board.hpp"

#include <cstddef>
#include <cstdint>
#include <linux/spi/spidev.h>
#include <span>
#include <string_view>

namespace sim {

// spidev's buffer: a message or read/write of more bytes is refused.
inline constexpr std::size_t driver_bufsiz = 4096;

// The requests that change a setting: 0 or -EINVAL, like spidev on a
// controller with the four clock modes only (no 3-wire, no LSB first).
int driver_set_mode(NodeState& node, std::uint8_t mode);
int driver_set_bits(NodeState& node, std::uint8_t bits);
int driver_set_speed(NodeState& node, std::uint32_t speed);
// Word size spidev reports: 0 written means the default of 8.
std::uint8_t driver_bits(const NodeState& node);

// Number of transfer records in SPI_IOC_MESSAGE(N) `request`, or -1 when
// the request is not a message (0 when its size is not whole records).
long driver_message_count(unsigned long request);
// Total bytes of the records, or -EMSGSIZE past the buffer; no sum can
// wrap on any word size.
long driver_message_length(std::span<const spi_ioc_transfer> records);
// Checks a read or write of `count` bytes: 0 or -EMSGSIZE.
int driver_rw_check(std::size_t count);

// One transfer through the node's chip; counted on the node.
void driver_transfer(NodeState& node, std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx);

// A transfer on a node of `board` as the simulator makes it: an ADC's
// wired inputs read their DAC outputs first, and a frame of the reply queue
// (counted on the board) replaces what the chip sent while any is left.
void driver_exchange(BoardImage& board, const Config& config, NodeState& node, std::span<const std::uint8_t> tx,
    std::span<std::uint8_t> rx);

// Time the bytes take on the wire at `speed_hz` (the node's speed when 0)
// and `bits` per word (the node's when 0), in nanoseconds.
std::uint64_t driver_wire_ns(const NodeState& node, std::size_t bytes, std::uint32_t speed_hz, std::uint8_t bits);

// The file a path names, as the kernel finds it: relative to `dirfd` (or
// the working folder with AT_FDCWD), through symlinks, also dangling ones,
// whose targets need not exist. False when it cannot be resolved.
bool path_resolve(int dirfd, const char* path, std::span<char> out);
// Each configured node's path as the file it names, so that every process
// and the launcher know a node by the same path.
void resolve_node_paths(Config& config);

} // namespace sim
