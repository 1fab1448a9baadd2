// SPDX-License-Identifier: MIT
// Configuration of the spidev simulator: the parsed form of its settings
// and one strict parser per setting. Parsing is pure so tests can call it;
// settings.hpp binds each parser to its variable and launcher option.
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

inline constexpr std::size_t max_file_path = 4096;
inline constexpr std::uint32_t adc_fclk_min_hz = 1000000;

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
    Signals adc_signal; // on AIN0..AIN15: waveforms and noise, for this run
    bool adc_signals; // any input has a signal that is no plain constant
    // MUXDIF, MUXSG0, MUXSG1 and SYSRED bits the scan list selects (as
    // simchip_ads1158_selected reads them); unset: the chip keeps its registers.
    std::optional<std::uint32_t> adc_scan;
    std::optional<std::uint16_t> adc_supply_mv; // AVDD - AVSS
    std::optional<std::uint16_t> adc_reference_mv; // VREF
    std::optional<std::int16_t> adc_temperature_cc; // the die, 0.01 degC
    std::optional<std::uint32_t> adc_wait;
    std::optional<std::uint64_t> message_log_limit;
    Wiring wiring; // DAC outputs wired to ADC inputs: each conversion of a wired input reads its output
    bool no_delay; // transfer delays are not waited out
    bool realtime; // each transfer takes its time on the wire
    std::uint32_t clock; // the board clock: SIMCHIP_CLOCK_OFF, _WIRE or _REAL
    std::uint32_t adc_fclk_hz; // the ADS1158's master clock; 0: 16 MHz
    bool adc_start; // the ADS1158's START pin high: continuous conversions
    std::array<char, max_file_path> state_path; // "" without a board file
    std::array<char, max_file_path> log_path; // "" without a log
    std::array<char, max_file_path> trace_path; // "" without a trace
    std::array<char, 160> why; // why a parser refused its text, "" when it says nothing more
};

inline constexpr std::string_view default_nodes = "/dev/spidev1.3=dac8554,/dev/spidev3.0=ads1158";

// Each returns false, with the config partly filled, on malformed text.
bool parse_nodes(Config& config, std::string_view text);
bool parse_faults(Config& config, std::string_view text);
bool parse_readback(Config& config, std::string_view text);
bool parse_replies(Config& config, std::string_view text);
bool parse_adc_inputs(Config& config, std::string_view text);
// The scan list and the wires in the grammar both simulators share
// (grammar.h): "AIN4,AIN5" or "12 13"; "A=AIN0,A=AIN1,B=AIN5". The scan
// list becomes the multiplexer register bits that select its channels; an
// ID no bit selects (19h, 1Eh, 1Fh) is refused.
bool parse_adc_scan(Config& config, std::string_view text);
// The board around the ADS1158, in the grammar of grammar.h: supply and
// reference in mV, "5000"; the die temperature in degC, "25" or "-12.75".
bool parse_adc_supply(Config& config, std::string_view text);
bool parse_adc_reference(Config& config, std::string_view text);
bool parse_adc_temperature(Config& config, std::string_view text);
bool parse_adc_wait(Config& config, std::string_view text);
bool parse_message_log_limit(Config& config, std::string_view text);
bool parse_wires(Config& config, std::string_view text);
bool parse_no_delay(Config& config, std::string_view text);
bool parse_realtime(Config& config, std::string_view text);
// The board clock: "off", "wire" or "real" (controller.h).
bool parse_clock(Config& config, std::string_view text);
// The ADS1158's fCLK in Hz, 1 MHz to 16 MHz; its START pin, "low" or "high".
bool parse_adc_fclk(Config& config, std::string_view text);
bool parse_adc_start(Config& config, std::string_view text);
bool parse_state_path(Config& config, std::string_view text);
bool parse_log_path(Config& config, std::string_view text);
bool parse_trace_path(Config& config, std::string_view text);

// "0" or "1", nothing else.
std::optional<bool> parse_bool(std::string_view text);
// Volts: a finite decimal number, no other text.
std::optional<double> parse_volts(std::string_view text);
// An integer, decimal or 0x hex, an optional leading minus; nothing else.
std::optional<std::int64_t> parse_integer(std::string_view s);

// ADS1158 channel ID of "AIN0".."AIN15" or of a number (0..31, decimal or 0x hex).
std::optional<std::uint8_t> adc_channel_id(std::string_view text);

// Splits off the text before the first `sep`, advancing `rest` past it.
std::string_view next_field(std::string_view& rest, char sep);

} // namespace sim
