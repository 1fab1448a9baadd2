// Configuration of the spidev simulator, read from the environment of the
// process it is preloaded into. Parsing is pure so tests can call it.
//
//   SPIDEV_SIM_NODES     PATH=CHIP[,PATH=CHIP...]   nodes and their chips
//                        (default /dev/spidev1.3=dac8554,/dev/spidev3.0=ads1158)
//   SPIDEV_SIM_STATE     FILE    chip and driver state kept between runs
//   SPIDEV_SIM_LOG       FILE    event log, appended one line per event
//   SPIDEV_SIM_LOG_MESSAGES N    log at most N transfers (each is counted still)
//   SPIDEV_SIM_FAIL      OP[@N][=ERRNO],...   injected failures
//   SPIDEV_SIM_READBACK  mode=M,bits=B,speed=S    values read back instead
//   SPIDEV_SIM_REPLIES   HEX[*N] ...   frames clocked back, in turn, instead
//                        of the chip's answer
//   SPIDEV_SIM_ADC_INPUTS  AINn=COUNTS|VOLTSV,...   ADS1158 input values
//   SPIDEV_SIM_ADC_SCAN    AINn|ID,...   ADS1158 scan list
//   SPIDEV_SIM_ADC_WAIT    N     reads answered with NEW clear per conversion
#pragma once

#include "chips.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sim {

enum class Op : std::uint8_t { open, wr_mode, rd_mode, wr_bits, rd_bits, wr_speed, rd_speed, message, close };
inline constexpr std::size_t op_count = 9;

const char* op_name(Op op);
std::optional<Op> op_from_name(std::string_view name);
// errno for a name such as "EINVAL" or a decimal number.
std::optional<int> errno_from_name(std::string_view name);
// Symbolic name of an errno value, or nullptr.
const char* errno_name(int err);

inline constexpr std::size_t max_nodes = 8;
inline constexpr std::size_t max_path = 128;
inline constexpr std::size_t max_faults = 16;
inline constexpr std::size_t max_reply_bytes = 16384;
inline constexpr std::size_t max_replies = 2048;

struct NodeConfig {
    std::array<char, max_path> path;
    Chip chip;
};

struct Fault {
    Op op;
    std::uint32_t nth; // 0: every occurrence
    int err;
};

struct Reply {
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t repeat;
};

struct Config {
    std::array<NodeConfig, max_nodes> nodes;
    std::size_t node_count;
    std::array<Fault, max_faults> faults;
    std::size_t fault_count;
    std::optional<std::uint8_t> readback_mode;
    std::optional<std::uint8_t> readback_bits;
    std::optional<std::uint32_t> readback_speed;
    std::array<std::uint8_t, max_reply_bytes> reply_bytes;
    std::array<Reply, max_replies> replies;
    std::size_t reply_count;
    std::array<std::optional<std::int16_t>, 32> adc_value; // by channel ID
    std::array<std::uint8_t, 32> adc_scan;
    std::size_t adc_scan_length; // 0: keep the chip's scan list
    std::optional<std::uint32_t> adc_wait;
    std::optional<std::uint64_t> message_log_limit;
};

inline constexpr std::string_view default_nodes = "/dev/spidev1.3=dac8554,/dev/spidev3.0=ads1158";

// Each returns false, with the config partly filled, on malformed text.
bool parse_nodes(Config& config, std::string_view text);
bool parse_faults(Config& config, std::string_view text);
bool parse_readback(Config& config, std::string_view text);
bool parse_replies(Config& config, std::string_view text);
bool parse_adc_inputs(Config& config, std::string_view text);
bool parse_adc_scan(Config& config, std::string_view text);
bool parse_adc_wait(Config& config, std::string_view text);
bool parse_message_log_limit(Config& config, std::string_view text);

// ADS1158 channel ID of "AIN0".."AIN15" or of a number (0..31, decimal or 0x hex).
std::optional<std::uint8_t> adc_channel_id(std::string_view text);

// Splits off the text before the first `sep`, advancing `rest` past it.
std::string_view next_field(std::string_view& rest, char sep);

} // namespace sim
