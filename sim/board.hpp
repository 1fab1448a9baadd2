// The simulated board as it is kept between runs: per node the spidev
// driver's settings and the chip's state. The simulator maps this from a
// state file so outputs persist like the real chips' do, and the launcher
// reads it to show the chips' side.
#pragma once

#include "chips.hpp"
#include "config.hpp"

#include <array>
#include <cstdint>

namespace sim {

inline constexpr std::uint32_t board_magic = 0x53504953; // "SIPS"
inline constexpr std::uint32_t board_version = 1;

// What the spidev driver starts with on a node never configured.
inline constexpr std::uint8_t driver_default_bits = 8;
inline constexpr std::uint32_t driver_default_speed = 500000;

struct NodeState {
    std::array<char, max_path> path;
    std::uint8_t mode;
    std::uint8_t bits;
    std::uint32_t speed;
    std::uint32_t transfers;
    ChipState chip;
};

struct Board {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t size;
    std::array<NodeState, max_nodes> nodes;
};

// Clears the board and marks it as valid.
void board_reset(Board& board);
bool board_valid(const Board& board);
// Slot of the node for `config_node` on the board, claiming and resetting a
// free slot when the node is new. Returns -1 when the board is full.
int board_attach(Board& board, const NodeConfig& config_node);
// Applies the ADC part of the configuration to every ADS1158 on the board.
void board_configure_adc(Board& board, const Config& config);

// Writes a human-readable account of every node to `fd`.
void board_describe(const Board& board, int fd);

} // namespace sim
