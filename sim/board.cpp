/*
 * Keeps a fixed table of simulated SPI nodes inside one plain Board struct. board_reset zeroes it
 * and writes the header that board_valid compares, then board_attach finds or claims a slot for a
 * configured node. board_configure_adc copies input values, scan list and wait into the ADS1158
 * slots, so nodes have to be attached before it runs. board_describe prints the occupied slots as
 * text. A slot counts as free while its chip is Chip::none.
 */
#include "board.hpp"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace sim {

void board_reset(Board& board)
{
    std::memset(&board, 0, sizeof board);
    board.magic = board_magic;
    board.version = board_version;
    board.size = sizeof board;
}

// The size comparison also rejects a Board whose layout changed size under an unchanged
// board_version.
bool board_valid(const Board& board)
{
    return board.magic == board_magic && board.version == board_version && board.size == sizeof board;
}

int board_attach(Board& board, const NodeConfig& config_node)
{
    // The search continues past the first free slot because a match may sit behind it: with slot 0
    // free and the node in slot 1, the result is 1.
    int free_slot = -1;
    for (std::size_t i = 0; i < board.nodes.size(); ++i) {
        NodeState& n = board.nodes[i];
        if (n.chip.chip == Chip::none) {
            if (free_slot < 0)
                free_slot = static_cast<int>(i);
            continue;
        }
        // The array comparison covers the bytes after the terminator too, so both paths need the
        // same padding.
        if (n.path == config_node.path && n.chip.chip == config_node.chip)
            return static_cast<int>(i);
    }
    if (free_slot < 0)
        return -1;
    NodeState& n = board.nodes[static_cast<std::size_t>(free_slot)];
    std::memset(&n, 0, sizeof n);
    n.path = config_node.path;
    n.bits = driver_default_bits;
    n.speed = driver_default_speed;
    chip_reset(n.chip, config_node.chip);
    return free_slot;
}

void board_configure_adc(Board& board, const Config& config)
{
    for (NodeState& n : board.nodes) {
        if (n.chip.chip != Chip::ads1158)
            continue;
        Ads1158& adc = n.chip.adc;
        for (std::size_t id = 0; id < config.adc_value.size(); ++id)
            if (config.adc_value[id])
                adc.value[id] = *config.adc_value[id];
        // A length of 0 keeps the stored scan. A new scan starts at its first entry with no
        // conversion in progress.
        if (config.adc_scan_length != 0) {
            adc.scan = config.adc_scan;
            adc.scan_length = static_cast<std::uint8_t>(config.adc_scan_length);
            adc.scan_position = 0;
            adc.converting = false;
        }
        if (config.adc_wait)
            adc.wait = *config.adc_wait;
    }
}

void board_describe(const Board& board, int fd)
{
    for (const NodeState& n : board.nodes) {
        if (n.chip.chip == Chip::none)
            continue;
        dprintf(fd, "%s: %s, spi mode %u, %u bits per word, %u Hz, %u transfers\n", n.path.data(),
            chip_name(n.chip.chip), n.mode, n.bits, n.speed, n.transfers);
        if (n.chip.chip == Chip::dac8554) {
            const Dac8554& dac = n.chip.dac;
            for (std::size_t ch = 0; ch < dac.output.size(); ++ch) {
                dprintf(fd, "  output %c: code %5u (0x%04X)  %.4f V%s\n", static_cast<char>('A' + ch), dac.output[ch],
                    dac.output[ch], dac_volts(dac.output[ch]),
                    dac.powered_down[ch] != 0 ? "  (power-down requested)" : "");
            }
        } else if (n.chip.chip == Chip::ads1158) {
            const Ads1158& adc = n.chip.adc;
            dprintf(fd, "  inputs (counts):");
            for (std::size_t i = 0; i < adc_inputs; ++i)
                dprintf(fd, "%s AIN%zu=%d", i % 8 == 0 && i != 0 ? "\n                  " : "", i,
                    adc.value[adc_first_single_ended_id + i]);
            dprintf(fd, "\n  scan:");
            for (std::size_t i = 0; i < adc.scan_length; ++i)
                dprintf(fd, " 0x%02X", adc.scan[i]);
            dprintf(fd, "\n  last status 0x%02X, result %d\n", adc.status, adc.result);
        }
    }
}

} // namespace sim
