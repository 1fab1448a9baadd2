// SPDX-License-Identifier: MIT
// spidev's answers as pure functions over one node's state.
// The driver's side of the simulator: its requests, its messages, read and
// write, and which node a path names.
#pragma once

#include "board.hpp"

#include <cstddef>
#include <cstdint>
#include <linux/spi/spidev.h>
#include <span>
#include <string_view>

namespace sim {

// spidev's buffer: a message's buffered bytes, a read or a write of more
// are refused.
inline constexpr std::size_t driver_bufsiz = 4096;

// What differs between the kernels the model follows (6.1: Debian 12;
// 6.12: Debian 13) in what a program can see on this controller.
struct KernelAbi {
    const char* name;
    std::uint32_t mode_mask; // spidev's SPI_MODE_MASK: bits a program may write
    std::uint32_t user_mask; // SPI_MODE_USER_MASK
    std::uint32_t nbits_mask; // spi_transfer's tx_nbits/rx_nbits field (3 or 4 bits)
    bool octal_nbits; // SPI_NBITS_OCTAL is a width
};
extern const KernelAbi kernel_6_1;
extern const KernelAbi kernel_6_12;
// The simulator's: the board's kernel.
inline const KernelAbi& driver_kernel() { return kernel_6_1; }

// spidev aligns each buffered transfer in its bounce buffers to the
// kernel's ARCH_DMA_MINALIGN (6.12) / ARCH_KMALLOC_MINALIGN (6.1), the same
// on both: 8 bytes on amd64, 64 on armhf (armmp), 128 on arm64. The
// simulator takes its own architecture's.
#if defined(__aarch64__)
inline constexpr std::size_t driver_dma_align = 128;
#elif defined(__arm__)
inline constexpr std::size_t driver_dma_align = 64;
#else
inline constexpr std::size_t driver_dma_align = 8;
#endif

// spi_setup on a candidate mode and word size (0 means 8): 0, with the
// node's mode (unsupported multi-wire bits dropped, as the core does) and
// word size set and the chip deselected; or -EINVAL, nothing changed.
int driver_setup(NodeState& node, std::uint32_t mode, std::uint8_t bits, const KernelAbi& abi = driver_kernel());
// The write requests, as spidev answers them: 0 or -EINVAL.
// SPI_IOC_WR_MODE / SPI_IOC_WR_MODE32 (the byte zero-extended).
int driver_write_mode(NodeState& node, std::uint32_t mode, const KernelAbi& abi = driver_kernel());
int driver_write_lsb_first(NodeState& node, std::uint8_t lsb_first, const KernelAbi& abi = driver_kernel());
int driver_write_bits(NodeState& node, std::uint8_t bits, const KernelAbi& abi = driver_kernel());
int driver_write_speed(NodeState& node, std::uint32_t speed, const KernelAbi& abi = driver_kernel());
// SPI_IOC_RD_MODE32's value (SPI_IOC_RD_MODE's is its low byte).
std::uint32_t driver_read_mode(const NodeState& node, const KernelAbi& abi = driver_kernel());
std::uint8_t driver_read_lsb_first(const NodeState& node);
// Word size spidev reports: 0 written means the default of 8.
std::uint8_t driver_bits(const NodeState& node);

// The node's last user closed it: spidev sets its speed back to the
// device's maximum. Nothing else changes (mode, word size, chip select).
void driver_last_close(NodeState& node);

// Number of transfer records in SPI_IOC_MESSAGE(N) `request`: -ENOTTY when
// the request is no message, -EINVAL when its size is not whole records;
// 0 records is a message that does nothing.
long driver_message_count(unsigned long request);
// spidev's bounce-buffer accounting of a message: each transfer's length
// and running total within INT_MAX, and the transfers with an rx (tx)
// buffer, each rounded up to driver_dma_align, within driver_bufsiz.
// Returns the number of records accounted for before the first refused one
// (records.size() when none is); `offsets` (same size) gets each transfer's
// place in the bounce buffers.
struct BounceAt {
    std::uint32_t tx;
    std::uint32_t rx;
};
std::size_t driver_message_layout(
    std::span<const spi_ioc_transfer> records, std::span<BounceAt> offsets, std::size_t align = driver_dma_align);
// The SPI core's check of a message before any transfer runs (speed and
// word size from the node where a transfer leaves them 0): 0, -EINVAL
// (word size, length not whole words, a speed below the controller's,
// tx_nbits/rx_nbits).
int driver_message_validate(
    std::span<const spi_ioc_transfer> records, const NodeState& node, const KernelAbi& abi = driver_kernel());
// Sum of the transfers' lengths (what a message returns).
long driver_message_total(std::span<const spi_ioc_transfer> records);
// A read or write of `count` bytes: 0 or -EMSGSIZE past the buffer, or
// -EINVAL when `count` is not whole words of the node's word size or the
// node's speed is below the controller's.
int driver_rw_check(const NodeState& node, std::size_t count);

// One transfer of a message as the controller runs it: tx (zeros when
// empty) clocked out with the chip selected, in words of `bits` (the
// node's when 0), what comes back in rx; counted on the node.
struct MessageTransfer {
    std::span<const std::uint8_t> tx; // empty: zeros
    std::span<std::uint8_t> rx; // empty: dropped
    std::uint32_t len;
    std::uint8_t bits;
    bool cs_change;
    // Its place on the board clock: speed (0: the node's), the word delay
    // and the delay after it.
    std::uint32_t speed_hz = 0;
    std::uint32_t word_delay_ns = 0;
    std::uint32_t delay_ns = 0;
};
// A validated message on a node of `board`, chip select as the core drives
// it: selected for the first transfer, deselected and selected again after
// a transfer with cs_change, deselected after the last unless that one has
// cs_change (the chip stays selected into the next message). An ADC's wired
// inputs read their DAC outputs; a frame of the reply queue (counted on the
// board) replaces what the chip sent in a transfer while any is left.
void driver_run_message(
    BoardImage& board, const Config& config, NodeState& node, std::span<const MessageTransfer> transfers);

// A whole frame of bytes on a node of `board` (one transfer of 8-bit words
// with the chip selected, then deselected), with wires and reply queue as
// in driver_run_message.
void driver_exchange(BoardImage& board, const Config& config, NodeState& node, std::span<const std::uint8_t> tx,
    std::span<std::uint8_t> rx);

// Time the bytes take on the wire at `speed_hz` (the node's speed when 0)
// and `bits` per word (the node's when 0), with `word_delay_usecs` between
// two words, in nanoseconds (simchip_wire_ns, shared with the module).
std::uint64_t driver_wire_ns(
    const NodeState& node, std::size_t bytes, std::uint32_t speed_hz, std::uint8_t bits, std::uint8_t word_delay_usecs);

// The file a path names, as the kernel finds it: relative to `dirfd` (or
// the working folder with AT_FDCWD), through symlinks, also dangling ones,
// whose targets need not exist. False when it cannot be resolved.
bool path_resolve(int dirfd, const char* path, std::span<char> out);
// Each configured node's path as the file it names, so that every process
// and the launcher know a node by the same path.
void resolve_node_paths(Config& config);

} // namespace sim
