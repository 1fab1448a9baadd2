// SPDX-License-Identifier: MIT
#include "board.hpp"

#include "chips.hpp"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace sim {

namespace {

// Always returns false, so a check can store its reason and fail in one return statement. An empty
// span means the caller wants only the verdict; a longer reason is cut to fit and stays
// terminated.
bool refuse(std::span<char> why, const char* what)
{
    if (!why.empty())
        std::snprintf(why.data(), why.size(), "%s", what);
    return false;
}

// First DAC8554 on the board, the one wires start from.
const Dac8554* wired_dac(const BoardImage& board)
{
    for (const NodeState& n : board.nodes)
        if (n.chip.chip == Chip::dac8554)
            return &n.chip.dac;
    return nullptr;
}

// The two polarities have different full-scale counts: 7105 gives 10 V and -7579 gives -10 V. Zero
// takes the second branch and gives 0 V.
double adc_volts(std::int16_t counts) { return counts > 0 ? counts * 10.0 / 7105.0 : counts * 10.0 / 7579.0; }

} // namespace

static_assert(driver_default_bits == SIMCHIP_DEVICE_BITS && driver_default_speed == SIMCHIP_DEVICE_SPEED_HZ);
// board_version_check reads the version of any board from these places.
static_assert(offsetof(BoardImage, magic) == 0 && offsetof(BoardImage, version) == 4);

void board_reset(BoardImage& board)
{
    // Zeroing the whole image also clears setup_digest, fault_seen and the reply positions, so it
    // has to come before the three header fields are set.
    std::memset(&board, 0, sizeof board);
    board.magic = board_magic;
    board.version = board_version;
    board.size = sizeof board;
}

// Demands exactly the current version, whereas board_version_check accepts a range of them.
bool board_valid(const BoardImage& board)
{
    return board.magic == board_magic && board.version == board_version && board.size == sizeof board;
}

// Fails only for a recognised board whose version lies outside the readable range. A head shorter
// than the two fields or with another magic passes, so true does not mean the data is a board;
// board_check tests the magic itself.
bool board_version_check(std::span<const unsigned char> head, std::span<char> why)
{
    std::uint32_t magic = 0;
    std::uint32_t version = 0;
    if (head.size() < sizeof magic + sizeof version)
        return true;
    // Copied out rather than read through a cast, as the byte span promises no alignment.
    std::memcpy(&magic, head.data(), sizeof magic);
    std::memcpy(&version, head.data() + sizeof magic, sizeof version);
    if (magic != board_magic || (version >= board_oldest_version && version <= board_version))
        return true;
    // Versions in range have already returned, so a version below board_version here is also below
    // board_oldest_version, and the remaining case is one above board_version.
    std::snprintf(why.data(), why.size(),
        "written by %s version of spidev-sim (board version %u; this one reads versions %u to %u): %s",
        version < board_version ? "an older" : "a newer", version, board_oldest_version, board_version,
        version < board_version ? "remove it or give another file" : "use that version, or give another file");
    return false;
}

bool node_check(const NodeState& node, std::span<char> why)
{
    // The kind is examined as a raw byte because a stored image can hold a value that names no
    // Chip. Loopback is the highest value accepted.
    std::uint8_t chip = 0;
    std::memcpy(&chip, &node.chip.chip, 1);
    if (chip > static_cast<std::uint8_t>(Chip::loopback))
        return refuse(why, "unknown chip kind");
    // The rest of a free slot is not examined; board_attach zeroes a slot before using it.
    if (node.chip.chip == Chip::none)
        return true;
    // The terminator has to lie within the array because board_show prints the path with %s.
    if (std::memchr(node.path.data(), '\0', node.path.size()) == nullptr || node.path[0] != '/')
        return refuse(why, "path not a terminated absolute path");
    // Zero bits is accepted and board_show prints it as the driver default, but a speed of zero is
    // refused.
    if ((node.mode & ~SIMCHIP_CTLR_MODE_BITS) != 0 || (node.bits != 0 && simchip_ctlr_bits_ok(node.bits) == 0) ||
        node.speed == 0)
        return refuse(why, "driver settings out of range");
    // Each chip's own file says which of its states are valid; both are
    // checked whatever the chip, as the node keeps both.
    if (const char* wrong = simchip_dac8554_invalid(&node.chip.dac))
        return refuse(why, wrong);
    if (const char* wrong = simchip_ads1158_invalid(&node.chip.adc))
        return refuse(why, wrong);
    return true;
}

// Brings out-of-range settings back into range in place and reports whether the node now passes
// node_check. An unknown chip kind or a bad path has no sensible replacement, so these return
// false before anything is changed.
bool node_repair(NodeState& node)
{
    std::uint8_t chip = 0;
    std::memcpy(&chip, &node.chip.chip, 1);
    if (chip > static_cast<std::uint8_t>(Chip::loopback) ||
        std::memchr(node.path.data(), '\0', node.path.size()) == nullptr || node.path[0] != '/')
        return false;
    // Drops only the unsupported mode bits and keeps the others, while bad bits or speed values
    // are replaced by the driver defaults.
    node.mode &= SIMCHIP_CTLR_MODE_BITS;
    if (node.bits != 0 && simchip_ctlr_bits_ok(node.bits) == 0)
        node.bits = driver_default_bits;
    if (node.speed == 0)
        node.speed = driver_default_speed;
    simchip_dac8554_repair(&node.chip.dac);
    simchip_ads1158_repair(&node.chip.adc);
    // The empty span discards the reason; only the verdict is needed here.
    return node_check(node, {});
}

// Tests go from general to specific: magic, version, size, then each node. With the version ahead
// of the size, a board from an unreadable version is reported as such and not as a size mismatch.
// The first failure ends the check and its reason goes to why.
bool board_check(const BoardImage& board, std::span<char> why)
{
    if (board.magic != board_magic) {
        std::snprintf(why.data(), why.size(), "not a simulated board");
        return false;
    }
    if (!board_version_check({reinterpret_cast<const unsigned char*>(&board), sizeof board}, why))
        return false;
    if (board.size != sizeof board) {
        std::snprintf(why.data(), why.size(), "board size field %u, a board has %zu", board.size, sizeof board);
        return false;
    }
    for (std::size_t i = 0; i < board.nodes.size(); ++i) {
        // Holds the node's own reason so that the slot index can be put in front, as in "node 2:
        // unknown chip kind".
        std::array<char, 96> what{};
        if (!node_check(board.nodes[i], what)) {
            std::snprintf(why.data(), why.size(), "node %zu: %s", i, what.data());
            return false;
        }
    }
    return true;
}

// Returns the existing slot when path and chip kind both match, leaving its state alone. The same
// path with another chip kind takes a new slot. The result is -1 when nothing matches and no slot
// is free.
int board_attach(BoardImage& board, const NodeConfig& config_node)
{
    // Only the first free slot is remembered, and it is used only after the whole table has been
    // searched for a match.
    int free_slot = -1;
    for (std::size_t i = 0; i < board.nodes.size(); ++i) {
        NodeState& n = board.nodes[i];
        if (n.chip.chip == Chip::none) {
            if (free_slot < 0)
                free_slot = static_cast<int>(i);
            continue;
        }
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

// Options that are not set leave the stored values as they are, so a partial configuration changes
// only what it names.
void board_configure_adc(BoardImage& board, const Config& config)
{
    for (NodeState& n : board.nodes) {
        if (n.chip.chip != Chip::ads1158)
            continue;
        Ads1158& adc = n.chip.adc;
        for (std::size_t id = 0; id < config.adc_value.size(); ++id)
            if (config.adc_value[id])
                adc.value[id] = *config.adc_value[id];
        // The scan setting is the multiplexer registers' power-on state on
        // this board; a client's register writes rule from then on.
        if (config.adc_scan)
            simchip_ads1158_select_channels(&adc, *config.adc_scan);
        if (config.adc_supply_mv)
            adc.supply_mv = *config.adc_supply_mv;
        if (config.adc_reference_mv)
            adc.reference_mv = *config.adc_reference_mv;
        if (config.adc_temperature_cc)
            adc.temperature_cc = *config.adc_temperature_cc;
        if (config.adc_wait)
            adc.wait = *config.adc_wait;
    }
}

// Attaches every configured node on each call, but applies ADC settings and restarts fault and
// reply progress only when the digest differs from the stored one. Repeating the same
// configuration therefore keeps what clients have changed since. On false, nodes attached so far
// remain and the old digest stays.
bool board_setup(BoardImage& board, const Config& config, std::uint64_t digest)
{
    const bool again = board.setup_digest != digest;
    // Attaching comes first because board_configure_adc reaches only nodes already in the table.
    for (std::size_t i = 0; i < config.node_count; ++i)
        if (board_attach(board, config.nodes[i]) < 0)
            return false;
    if (again) {
        board_configure_adc(board, config);
        board.fault_seen = {};
        board.reply_next = 0;
        board.reply_used = 0;
        board.setup_digest = digest;
    }
    return true;
}

// Passes a null signal pointer when the configuration has no signals, and a null DAC when the
// board has no DAC8554.
std::int16_t board_input_counts(const BoardImage& board, const Config& config, const Ads1158& adc, std::uint8_t id)
{
    return ads1158_input_counts(
        adc, wired_dac(board), config.wiring, id, config.adc_signals ? &config.adc_signal : nullptr);
}

// Writes one record per line as space-separated key=value fields, with input counts worked out at
// the time of the call from wiring and signals.
void board_show(const BoardImage& board, const Config& config, int fd)
{
    for (const NodeState& n : board.nodes) {
        if (n.chip.chip == Chip::none)
            continue;
        dprintf(fd, "node=%s chip=%s transfers=%llu mode=%u bits=%u speed=%u\n", n.path.data(), chip_name(n.chip.chip),
            static_cast<unsigned long long>(n.transfers), n.mode, n.bits == 0 ? driver_default_bits : n.bits, n.speed);
        if (n.chip.chip == Chip::dac8554) {
            for (std::size_t ch = 0; ch < 4; ++ch) {
                const std::uint16_t code = n.chip.dac.output[ch];
                dprintf(fd, "output=%c code=%u volts=%.4f power=%s\n", static_cast<char>('A' + ch), code,
                    dac8554_volts(code), simchip_dac8554_power_name(&n.chip.dac, static_cast<std::uint32_t>(ch)));
            }
        } else if (n.chip.chip == Chip::ads1158) {
            for (std::size_t i = 0; i < ads1158_inputs; ++i) {
                const std::int16_t counts = board_input_counts(
                    board, config, n.chip.adc, static_cast<std::uint8_t>(ads1158_first_single_ended_id + i));
                dprintf(fd, "input=AIN%zu counts=%d volts=%.4f\n", i, counts, adc_volts(counts));
            }
            const Ads1158& adc = n.chip.adc;
            std::array<char, SIMCHIP_ADS1158_REGISTERS_TEXT_SIZE> registers{};
            simchip_ads1158_format_registers(&adc, registers.data());
            dprintf(fd, "registers=ads1158 %s\n", registers.data());
            std::array<char, SIMCHIP_SCAN_TEXT_SIZE> scan{};
            simchip_format_scan(adc.scan, simchip_ads1158_scan_length(&adc), scan.data());
            // Spaces become commas so that the scan list stays a single field on its line; an
            // empty list is printed as "none".
            for (char& c : scan)
                c = c == ' ' ? ',' : c;
            std::array<char, SIMCHIP_TEMPERATURE_TEXT_SIZE> temperature{};
            simchip_format_temperature(adc.temperature_cc, temperature.data());
            dprintf(fd, "scan=%s supply_mv=%u reference_mv=%u temperature=%s\n", scan[0] != '\0' ? scan.data() : "none",
                adc.supply_mv, adc.reference_mv, temperature.data());
        }
    }
}

} // namespace sim
