// SPDX-License-Identifier: MIT
#include "settings.hpp"

#include <array>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// Keeps one table row per setting, tying an environment variable and a launcher option to a
// parser, and serves lookups, reading and digesting from that table. settings_read walks the rows
// in order, fetches each variable's text through the caller's lookup and lets the row's parser
// write into one shared Config; the check between settings waits until that walk is over.
// settings_unknown_variable catches names the table lacks, and settings_setup_digest hashes the
// raw text of the rows marked as set-up. Empty text counts as unset, except that the node list
// then takes its default here.
bool parse_nodes_or_default(Config& config, std::string_view text)
{
    return parse_nodes(config, text.empty() ? default_nodes : text);
}

// Row order matters: parsing, the choice of which bad value is reported first and the digest all
// follow it. The size has to match the number of rows, since a larger one would leave rows with a
// null variable, which the lookups below compare as a string. The closing bool decides whether a
// changed text alters the digest.
constexpr std::array<Setting, 20> table{{
    {"SPIDEV_SIM_STATE", "--state", "FILE",
        "keep the board in FILE between runs and share it among processes; a missing or empty FILE starts a fresh "
        "board, any other file that is not a board is refused (default: a fresh board for this run)",
        parse_state_path, Join::last, false},
    {"SPIDEV_SIM_NODES", "--node", "PATH=CHIP",
        "simulate PATH with CHIP: dac8554, ads1158, zeros, ones or loopback; the first --node replaces the default "
        "nodes /dev/spidev1.3=dac8554 and /dev/spidev3.0=ads1158",
        parse_nodes_or_default, Join::comma, true},
    {"SPIDEV_SIM_ADC_INPUTS", "--input", "AINn=VALUE",
        "ADS1158 input: counts, or volts with a V suffix, converted at the default 4.096 V reference only (10V "
        "reads as 7105 counts, -10V as -7579), or a signal of board time such as "
        "sine:amplitude=7105:frequency=50:noise=3:seed=7 (shapes constant, sine, square, triangle, ramp)",
        parse_adc_inputs, Join::comma, true},
    {"SPIDEV_SIM_WIRES", "--wire", "OUT=AINn",
        "wire DAC output OUT (A..D) to ADS1158 input AINn: each conversion reads the output's present volts; "
        "wires hold for this run only",
        parse_wires, Join::comma, false},
    {"SPIDEV_SIM_ADC_SCAN", "--scan", "LIST",
        "ADS1158 channels the auto-scan converts, set in its multiplexer registers: AIN0..AIN15 or channel IDs, by "
        "commas; the chip converts them lowest channel ID first",
        parse_adc_scan, Join::last, true},
    {"SPIDEV_SIM_ADC_WAIT", "--wait", "N",
        "ADS1158 frames answered before a pulse convert's conversion completes (default 0: at the next frame)",
        parse_adc_wait, Join::last, true},
    {"SPIDEV_SIM_ADC_FCLK", "--fclk", "HZ",
        "ADS1158 master clock fCLK in Hz, 1000000..16000000 (default 16000000): sets its conversion times on the "
        "board clock",
        parse_adc_fclk, Join::last, false},
    {"SPIDEV_SIM_ADC_START", "--start", "LEVEL",
        "ADS1158 START pin, low (default: conversions follow pulse convert commands) or high (it converts "
        "continuously at its data rate, on the board clock)",
        parse_adc_start, Join::last, false},
    {"SPIDEV_SIM_ADC_SUPPLY", "--supply", "MV",
        "ADS1158 supply AVDD - AVSS in mV, 0..5500 (default 5000); below 4300 the status byte shows SUPPLY",
        parse_adc_supply, Join::last, true},
    {"SPIDEV_SIM_ADC_REFERENCE", "--reference", "MV", "ADS1158 reference VREF in mV, 500..5500 (default 4096)",
        parse_adc_reference, Join::last, true},
    {"SPIDEV_SIM_ADC_TEMPERATURE", "--temperature", "DEGC",
        "ADS1158 die temperature in degC, -40..125, up to two decimals (default 25.00)", parse_adc_temperature,
        Join::last, true},
    {"SPIDEV_SIM_REPLIES", "--replies", "FRAMES",
        "hex frames (e.g. 00008c1bc1*3) clocked back in turn instead of the chip's answer, in turn across all "
        "processes sharing the board",
        parse_replies, Join::blank, true},
    {"SPIDEV_SIM_READBACK", "--readback", "VALUES", "values the driver reads back: mode=M,bits=B,speed=HZ",
        parse_readback, Join::comma, false},
    {"SPIDEV_SIM_FAIL", "--fail", "FAULTS",
        "failures: OP[@N][=ERRNO],... with OP one of open, wr_mode, rd_mode, wr_bits, rd_bits, wr_speed, rd_speed, "
        "message, close; @N is the Nth occurrence counted on the board, across all processes sharing it",
        parse_faults, Join::comma, true},
    {"SPIDEV_SIM_LOG", "--log", "FILE", "append one line per open, request, transfer and close to FILE", parse_log_path,
        Join::last, false},
    {"SPIDEV_SIM_TRACE", "--trace", "FILE",
        "append to FILE what each chip understood, one line per word or command: NODE DAC B <- 0x8000, update B",
        parse_trace_path, Join::last, false},
    {"SPIDEV_SIM_LOG_MESSAGES", "--log-messages", "N", "log at most N transfers per process (all are counted)",
        parse_message_log_limit, Join::last, false},
    {"SPIDEV_SIM_NO_DELAY", "--no-delay", nullptr, "do not wait out the transfers' delays (variable: 0 or 1)",
        parse_no_delay, Join::flag, false},
    {"SPIDEV_SIM_CLOCK", "--clock", "MODE",
        "the board clock conversions run on: off (default: a conversion completes at the next frame, after "
        "the wait setting's frames), wire (moved only by each message's time on the wire, its delays and 10 us "
        "after it: the same times on every run, and in the trace) or real (the host's monotonic clock, each "
        "transfer taking its time on the wire)",
        parse_clock, Join::last, false},
    {"SPIDEV_SIM_REALTIME", "--realtime", nullptr,
        "each transfer takes its time on the wire: whole words x bits per word / speed, with its word delays "
        "(variable: 0 or 1)",
        parse_realtime, Join::flag, false},
}};

} // namespace

// The span views static storage, so it and the Setting pointers taken from it stay valid for the
// whole run.
std::span<const Setting> settings() { return table; }

// Matches the whole option, dashes included. A row without an option is skipped first, because
// comparing a string_view with a null pointer would read through it.
const Setting* setting_for_option(std::string_view option)
{
    for (const Setting& s : settings())
        if (s.option != nullptr && option == s.option)
            return &s;
    return nullptr;
}

const Setting* setting_for_variable(std::string_view variable)
{
    for (const Setting& s : settings())
        if (variable == s.variable)
            return &s;
    return nullptr;
}

// A setting that is skipped as empty leaves its fields as the caller passed them, so config needs
// its defaults before the call. On failure the rows before the bad one have already been written.
bool settings_read(Config& config, const char* (*lookup)(const char*), const Setting*& bad, std::span<char> why)
{
    // Cleared first so that a conflict found after the loop is told apart from a refused value,
    // which sets it.
    bad = nullptr;
    for (const Setting& s : settings()) {
        const char* text = lookup(s.variable);
        const std::string_view value = text != nullptr ? text : "";
        // The node row goes to its parser even when empty, or the default nodes would never be
        // entered.
        if (value.empty() && s.parse != parse_nodes_or_default)
            continue;
        // A reason left by an earlier parser would otherwise be appended to this setting's
        // message.
        config.why[0] = '\0';
        if (!s.parse(config, value)) {
            bad = &s;
            // The reason follows only if the parser wrote one: a refused "x" for
            // SPIDEV_SIM_ADC_WAIT reads "invalid SPIDEV_SIM_ADC_WAIT value: 'x'", then ": " and
            // the reason. snprintf cuts the message to fit why.
            std::snprintf(why.data(), why.size(), "invalid %s value: '%s'%s%s", s.variable, text != nullptr ? text : "",
                config.why[0] != '\0' ? ": " : "", config.why.data());
            return false;
        }
    }
    // Runs after the loop because it needs both the inputs and the wires parsed. Wiring and
    // signals are indexed by input number but fixed values by channel ID, hence the offset. A
    // constant, noiseless signal is no conflict by itself.
    for (std::size_t input = 0; input < ads1158_inputs; ++input) {
        const simchip_signal& signal = config.adc_signal[input];
        if (config.wiring[input] != unwired &&
            (config.adc_value[ads1158_first_single_ended_id + input] || signal.shape != SIMCHIP_SHAPE_CONSTANT ||
                signal.noise != 0)) {
            std::snprintf(why.data(), why.size(),
                "AIN%zu is both wired (SPIDEV_SIM_WIRES) and given a value (SPIDEV_SIM_ADC_INPUTS)", input);
            return false;
        }
    }
    return true;
}

const char* settings_unknown_variable(char* const* env)
{
    constexpr std::string_view prefix = "SPIDEV_SIM_";
    for (; env != nullptr && *env != nullptr; ++env) {
        const std::string_view var = *env;
        if (var.substr(0, prefix.size()) != prefix)
            continue;
        // Without an '=', find gives npos and the whole entry is taken as the name.
        const std::string_view name = var.substr(0, var.find('='));
        // The result points at the full NAME=value entry inside env, not at the name alone.
        if (name != "SPIDEV_SIM_LIBRARY" && setting_for_variable(name) == nullptr)
            return *env;
    }
    return nullptr;
}

// Hashes the text, not the parsed values: spelling out the default nodes gives another digest than
// leaving them unset, though both configure the same nodes.
std::uint64_t settings_setup_digest(const char* (*lookup)(const char*))
{
    std::uint64_t h = 0xcbf29ce484222325ULL; // FNV-1a
    const auto mix = [&h](std::string_view text) {
        for (const char c : text) {
            h ^= static_cast<unsigned char>(c);
            h *= 0x100000001b3ULL;
        }
        // Closes each text with a byte that UTF-8 never contains, so that "ab" then "c" and "a"
        // then "bc" feed different bytes to the hash.
        h ^= 0xFF;
        h *= 0x100000001b3ULL;
    };
    for (const Setting& s : settings()) {
        if (!s.setup)
            continue;
        const char* text = lookup(s.variable);
        mix(s.variable);
        // Unset and empty mix alike, in line with settings_read, which treats them as the same.
        mix(text != nullptr ? text : "");
    }
    return h;
}

} // namespace sim
