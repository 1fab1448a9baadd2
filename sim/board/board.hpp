// SPDX-License-Identifier: MIT
// The simulated board as it is kept between runs and shared among
// processes: per node the spidev driver's settings and the chip's state,
// plus what counts across the board (injected failures, the reply queue).
// board_file.hpp keeps it in a file; this part is pure.
#pragma once

#include "chips.hpp"
#include "config.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sim {

inline constexpr std::uint32_t board_magic = 0x53504953; // "SIPS"
inline constexpr std::uint32_t board_version = 6;
// The oldest board version this one reads (board_format.hpp).
inline constexpr std::uint32_t board_oldest_version = 5;

// What the spidev driver starts with on a node never configured: the
// device's word size and maximum speed (controller.h, shared with the
// kernel module).
inline constexpr std::uint8_t driver_default_bits = 8;
inline constexpr std::uint32_t driver_default_speed = 500000;

struct NodeState {
    std::array<char, max_path> path;
    std::uint32_t mode; // the device's mode bits (SPI_CPHA, SPI_CPOL, ...)
    std::uint8_t bits; // the device's bits per word
    std::uint32_t speed; // spidev's speed for the node, reset at its last close
    std::uint64_t transfers;
    ChipState chip;
};

struct BoardImage {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t size;
    // Tells this board's open files from other boards' (with the board
    // file's identity): 0 until the first process that opens a node sets it.
    std::uint32_t nonce;
    std::uint64_t setup_digest; // of the settings the board was last set up with
    std::array<std::uint32_t, op_count> fault_seen; // occurrences per operation
    std::uint32_t reply_next; // reply queue: next frame
    std::uint32_t reply_used; // and how often it was clocked back
    std::array<NodeState, max_nodes> nodes;
    // The board clock. New fields go here, after the nodes, so that every
    // field before keeps its place in every file: a file made before these
    // were added reads by that layout even when a run cut short its rewrite.
    std::uint64_t wire_clock_ns; // the wire clock mode's board clock
    std::array<std::uint64_t, max_nodes> adc_now_ns; // each node's ADS1158 on it (simchip_ads1158_time)
    std::array<std::uint64_t, max_nodes> adc_done_ns;
    std::array<std::uint64_t, max_nodes> adc_idle_from_ns;
    // Each node's DAC8554 outputs on it (simchip_dac8554_time), four a node.
    std::array<std::uint64_t, max_nodes * 4> dac_changed_ns;
    std::array<std::uint16_t, max_nodes * 4> dac_from;
};

// Older name of the board image.
using Board = BoardImage;

// Clears the board and marks it as valid.
void board_reset(BoardImage& board);
bool board_valid(const BoardImage& board);
// The start of a board file (`head`, its first bytes) names a version this
// one reads: false, with `why` saying which version wrote it, for a board
// of a version before board_oldest_version or after this one; true for
// anything else (a board this version reads, or no board).
bool board_version_check(std::span<const unsigned char> head, std::span<char> why);
// Every field in range, so no model or tool can be led astray; on false,
// `why` says which field is not.
bool board_check(const BoardImage& board, std::span<char> why);
bool node_check(const NodeState& node, std::span<char> why);
// Makes a node of a known chip and path pass node_check, keeping what it
// can: driver settings out of range go back to spidev's defaults, each chip
// repairs its own state. False when the node cannot be repaired.
bool node_repair(NodeState& node);
// Slot of the node for `config_node` on the board, claiming and resetting a
// free slot when the node is new. Returns -1 when the board is full.
int board_attach(BoardImage& board, const NodeConfig& config_node);
// Applies the ADC part of the configuration to every ADS1158 on the board.
void board_configure_adc(BoardImage& board, const Config& config);
// Sets the board up for `config` unless it already is (same digest):
// attaches the nodes, applies the ADC settings and restarts the counts of
// injected failures and the reply queue. Returns false when the board is full.
bool board_setup(BoardImage& board, const Config& config, std::uint64_t digest);

// Writes the board as key=value lines, one per node, DAC output and ADC
// input; a wired input shows the counts its wire gives now.
void board_show(const BoardImage& board, const Config& config, int fd);
// Counts an ADC input reads now: its wire's when it has one.
std::int16_t board_input_counts(const BoardImage& board, const Config& config, const Ads1158& adc, std::uint8_t id);

} // namespace sim
