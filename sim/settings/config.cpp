// SPDX-License-Identifier: MIT
#include "config.hpp"

#include "chips.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace sim {

namespace {

constexpr std::array<const char*, op_count> op_names{
    "open",
    "wr_mode",
    "rd_mode",
    "wr_bits",
    "rd_bits",
    "wr_speed",
    "rd_speed",
    "message",
    "close",
};

struct ErrnoName {
    int err;
    const char* name;
};

constexpr std::array<ErrnoName, 18> errno_names{{
    {EPERM, "EPERM"},
    {ENOENT, "ENOENT"},
    {EIO, "EIO"},
    {ENXIO, "ENXIO"},
    {EBADF, "EBADF"},
    {EAGAIN, "EAGAIN"},
    {ENOMEM, "ENOMEM"},
    {EACCES, "EACCES"},
    {EFAULT, "EFAULT"},
    {EBUSY, "EBUSY"},
    {ENODEV, "ENODEV"},
    {EINVAL, "EINVAL"},
    {EMFILE, "EMFILE"},
    {ENOTTY, "ENOTTY"},
    {ENOSPC, "ENOSPC"},
    {EMSGSIZE, "EMSGSIZE"},
    {ETIMEDOUT, "ETIMEDOUT"},
    {EOPNOTSUPP, "EOPNOTSUPP"},
}};

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

template <typename T>
std::optional<T> number(std::string_view s)
{
    const auto n = parse_integer(s);
    if (!n || *n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (*n > 0 && static_cast<std::uint64_t>(*n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        return std::nullopt;
    return static_cast<T>(*n);
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Splits "key=value"; false when there is no '='.
bool key_value(std::string_view item, std::string_view& key, std::string_view& value)
{
    const auto eq = item.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = trim(item.substr(0, eq));
    value = trim(item.substr(eq + 1));
    return true;
}

} // namespace

std::optional<std::int64_t> parse_integer(std::string_view s)
{
    s = trim(s);
    bool negative = false;
    if (!s.empty() && s.front() == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    // Digits only: from_chars would take a sign of its own ("0x-10").
    if (s.empty() || s.size() > 20)
        return std::nullopt;
    for (const char c : s)
        if (hex_digit(c) < 0 || (base == 10 && hex_digit(c) > 9))
            return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc{} || end != s.data() + s.size())
        return std::nullopt;
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    const auto value = static_cast<std::int64_t>(magnitude);
    return negative ? -value : value;
}

std::optional<double> parse_volts(std::string_view text)
{
    text = trim(text);
    std::array<char, 64> buf{};
    if (text.empty() || text.size() >= buf.size())
        return std::nullopt;
    // Plain decimal notation: no "nan", "inf" or hex floats.
    for (const char c : text)
        if ((c < '0' || c > '9') && c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E')
            return std::nullopt;
    std::memcpy(buf.data(), text.data(), text.size());
    char* end = nullptr;
    const double volts = std::strtod(buf.data(), &end);
    if (end != buf.data() + text.size() || !std::isfinite(volts))
        return std::nullopt;
    return volts;
}

std::optional<bool> parse_bool(std::string_view text)
{
    text = trim(text);
    if (text == "0")
        return false;
    if (text == "1")
        return true;
    return std::nullopt;
}

std::string_view next_field(std::string_view& rest, char sep)
{
    const auto at = rest.find(sep);
    const std::string_view field = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view{} : rest.substr(at + 1);
    return field;
}

const char* op_name(Op op) { return op_names[static_cast<std::size_t>(op)]; }

std::optional<Op> op_from_name(std::string_view name)
{
    for (std::size_t i = 0; i < op_names.size(); ++i)
        if (name == op_names[i])
            return static_cast<Op>(i);
    return std::nullopt;
}

std::optional<int> errno_from_name(std::string_view name)
{
    for (const auto& e : errno_names)
        if (name == e.name)
            return e.err;
    const auto n = number<int>(name);
    if (n && *n > 0 && *n < 4096)
        return n;
    return std::nullopt;
}

const char* errno_name(int err)
{
    for (const auto& e : errno_names)
        if (e.err == err)
            return e.name;
    return nullptr;
}

bool parse_nodes(Config& config, std::string_view text)
{
    config.node_count = 0;
    while (!text.empty()) {
        const std::string_view item = trim(next_field(text, ','));
        if (item.empty())
            continue;
        std::string_view path;
        std::string_view chip_text;
        if (!key_value(item, path, chip_text) || path.empty() || path.size() >= max_path)
            return false;
        const Chip chip = chip_from_name(chip_text);
        if (chip == Chip::none || config.node_count == max_nodes)
            return false;
        NodeConfig& node = config.nodes[config.node_count++];
        node.path = {};
        std::memcpy(node.path.data(), path.data(), path.size());
        node.chip = chip;
    }
    return true;
}

bool parse_faults(Config& config, std::string_view text)
{
    config.fault_count = 0;
    while (!text.empty()) {
        std::string_view item = trim(next_field(text, ','));
        if (item.empty())
            continue;
        Fault fault{Op::open, 0, EIO};
        std::string_view err_text;
        if (const auto eq = item.find('='); eq != std::string_view::npos) {
            err_text = item.substr(eq + 1);
            item = item.substr(0, eq);
        }
        if (const auto at = item.find('@'); at != std::string_view::npos) {
            const auto nth = number<std::uint32_t>(item.substr(at + 1));
            if (!nth || *nth == 0)
                return false;
            fault.nth = *nth;
            item = item.substr(0, at);
        }
        const auto op = op_from_name(trim(item));
        if (!op || config.fault_count == max_faults)
            return false;
        fault.op = *op;
        if (!err_text.empty()) {
            const auto err = errno_from_name(trim(err_text));
            if (!err)
                return false;
            fault.err = *err;
        }
        config.faults[config.fault_count++] = fault;
    }
    return true;
}

bool parse_readback(Config& config, std::string_view text)
{
    while (!text.empty()) {
        const std::string_view item = trim(next_field(text, ','));
        if (item.empty())
            continue;
        std::string_view key;
        std::string_view value;
        if (!key_value(item, key, value))
            return false;
        const auto n = number<std::uint32_t>(value);
        if (!n)
            return false;
        if (key == "mode" && *n <= 0xFF)
            config.readback_mode = static_cast<std::uint8_t>(*n);
        else if (key == "bits" && *n <= 0xFF)
            config.readback_bits = static_cast<std::uint8_t>(*n);
        else if (key == "speed")
            config.readback_speed = *n;
        else
            return false;
    }
    return true;
}

bool parse_replies(Config& config, std::string_view text)
{
    config.reply_count = 0;
    std::size_t used = 0;
    while (!text.empty()) {
        // Frames are separated by blanks, semicolons or line ends.
        std::size_t end = 0;
        while (end < text.size() && text[end] != ' ' && text[end] != ';' && text[end] != '\n' && text[end] != '\t')
            ++end;
        std::string_view item = text.substr(0, end);
        text.remove_prefix(end < text.size() ? end + 1 : end);
        if (item.empty())
            continue;
        Reply reply{static_cast<std::uint32_t>(used), 0, 1};
        if (const auto star = item.find('*'); star != std::string_view::npos) {
            const auto repeat = number<std::uint32_t>(item.substr(star + 1));
            if (!repeat || *repeat == 0)
                return false;
            reply.repeat = *repeat;
            item = item.substr(0, star);
        }
        std::size_t digits = 0;
        int high = 0;
        for (const char c : item) {
            if (c == ':' || c == '.' || c == '_')
                continue; // optional byte separators
            const int d = hex_digit(c);
            if (d < 0)
                return false;
            if (digits++ % 2 == 0) {
                high = d;
                continue;
            }
            if (used == max_reply_bytes)
                return false;
            config.reply_bytes[used++] = static_cast<std::uint8_t>(high << 4 | d);
        }
        if (digits % 2 != 0 || config.reply_count == max_replies)
            return false;
        reply.length = static_cast<std::uint32_t>(used - reply.offset);
        config.replies[config.reply_count++] = reply;
    }
    return true;
}

std::optional<std::uint8_t> adc_channel_id(std::string_view text)
{
    text = trim(text);
    if (text.size() > 3 && (text.substr(0, 3) == "AIN" || text.substr(0, 3) == "ain")) {
        const auto n = number<unsigned>(text.substr(3));
        if (!n || *n >= ads1158_inputs || (text[3] == '0' && text.size() > 4))
            return std::nullopt;
        return static_cast<std::uint8_t>(ads1158_first_single_ended_id + *n);
    }
    const auto id = number<unsigned>(text);
    if (!id || *id > 31)
        return std::nullopt;
    return static_cast<std::uint8_t>(*id);
}

bool parse_adc_inputs(Config& config, std::string_view text)
{
    while (!text.empty()) {
        const std::string_view item = trim(next_field(text, ','));
        if (item.empty())
            continue;
        std::string_view key;
        std::string_view value;
        if (!key_value(item, key, value) || value.empty())
            return false;
        // Inputs by name only: a bare number would be a channel ID, which
        // reads as a pin number and sets nothing an input shows.
        const std::string_view name = trim(key);
        if (name.size() < 4 || (name.substr(0, 3) != "AIN" && name.substr(0, 3) != "ain"))
            return false;
        const auto id = adc_channel_id(name);
        if (!id)
            return false;
        if (value.back() == 'V' || value.back() == 'v') {
            const auto volts = parse_volts(value.substr(0, value.size() - 1));
            if (!volts)
                return false;
            config.adc_value[*id] = ads1158_counts_from_volts(*volts);
            continue;
        }
        if (const auto counts = number<int>(value); counts) {
            if (*counts < -32768 || *counts > 32767)
                return false;
            config.adc_value[*id] = static_cast<std::int16_t>(*counts);
            config.adc_signal[*id - ads1158_first_single_ended_id] = simchip_signal{};
            continue;
        }
        // A signal: "sine:amplitude=7105:frequency=50".
        simchip_signal signal{};
        if (const char* wrong = simchip_parse_signal(value.data(), static_cast<std::uint32_t>(value.size()), &signal);
            wrong != nullptr || value.size() > SIMCHIP_SIGNAL_TEXT_SIZE) {
            std::snprintf(config.why.data(), config.why.size(), "%.*s: bad %s", static_cast<int>(name.size()),
                name.data(), wrong != nullptr ? wrong : "length");
            return false;
        }
        config.adc_signal[*id - ads1158_first_single_ended_id] = signal;
        if (signal.shape == SIMCHIP_SHAPE_CONSTANT && signal.noise == 0)
            config.adc_value[*id] = static_cast<std::int16_t>(signal.offset);
        else
            config.adc_signals = true;
    }
    return true;
}

bool parse_adc_scan(Config& config, std::string_view text)
{
    config.adc_scan.reset();
    std::array<std::uint8_t, SIMCHIP_ADS1158_IDS> ids{};
    if (text.size() > UINT32_MAX)
        return false;
    const std::uint32_t count = simchip_parse_scan(text.data(), static_cast<std::uint32_t>(text.size()), ids.data());
    if (count == 0)
        return false;
    std::uint32_t selected = 0;
    const std::uint32_t refused = simchip_ads1158_scan_selection(ids.data(), count, &selected);
    if (refused != SIMCHIP_ADS1158_IDS) {
        std::snprintf(config.why.data(), config.why.size(),
            "no multiplexer register selects channel ID %u (%02Xh); the ADS1158 scans 0-24 and 26-29 (DIFF0-7, "
            "AIN0-15, OFFSET, VCC, TEMP, GAIN, REF)",
            refused, refused);
        return false;
    }
    config.adc_scan = selected;
    return true;
}

namespace {

// A whole number in [min, max] in the grammar of grammar.h.
std::optional<std::int64_t> text_number(std::string_view text, std::int64_t min, std::int64_t max)
{
    std::int64_t value = 0;
    if (text.size() > UINT32_MAX ||
        simchip_parse_number(text.data(), static_cast<std::uint32_t>(text.size()), min, max, &value) == 0)
        return std::nullopt;
    return value;
}

} // namespace

bool parse_adc_supply(Config& config, std::string_view text)
{
    const auto mv = text_number(text, 0, SIMCHIP_ADS1158_SUPPLY_MAX_MV);
    if (!mv) {
        std::snprintf(config.why.data(), config.why.size(), "AVDD - AVSS in mV is a whole number from 0 to %d",
            SIMCHIP_ADS1158_SUPPLY_MAX_MV);
        return false;
    }
    config.adc_supply_mv = static_cast<std::uint16_t>(*mv);
    return true;
}

bool parse_adc_reference(Config& config, std::string_view text)
{
    const auto mv = text_number(text, SIMCHIP_ADS1158_REFERENCE_MIN_MV, SIMCHIP_ADS1158_REFERENCE_MAX_MV);
    if (!mv) {
        std::snprintf(config.why.data(), config.why.size(), "VREF in mV is a whole number from %d to %d",
            SIMCHIP_ADS1158_REFERENCE_MIN_MV, SIMCHIP_ADS1158_REFERENCE_MAX_MV);
        return false;
    }
    config.adc_reference_mv = static_cast<std::uint16_t>(*mv);
    return true;
}

bool parse_adc_temperature(Config& config, std::string_view text)
{
    std::int32_t centi = 0;
    if (text.size() > UINT32_MAX ||
        simchip_parse_temperature(text.data(), static_cast<std::uint32_t>(text.size()),
            SIMCHIP_ADS1158_TEMPERATURE_MIN_CC, SIMCHIP_ADS1158_TEMPERATURE_MAX_CC, &centi) == 0) {
        std::snprintf(config.why.data(), config.why.size(),
            "the die temperature in degC is a number from -40 to 125 with at most two decimals");
        return false;
    }
    config.adc_temperature_cc = static_cast<std::int16_t>(centi);
    return true;
}

bool parse_adc_wait(Config& config, std::string_view text)
{
    const auto n = number<std::uint32_t>(text);
    if (!n)
        return false;
    config.adc_wait = *n;
    return true;
}

bool parse_message_log_limit(Config& config, std::string_view text)
{
    const auto n = number<std::uint64_t>(text);
    if (!n)
        return false;
    config.message_log_limit = *n;
    return true;
}

bool parse_wires(Config& config, std::string_view text)
{
    config.wiring = {};
    if (text.size() > UINT32_MAX ||
        simchip_parse_wires(text.data(), static_cast<std::uint32_t>(text.size()), config.wiring.data()) == 0) {
        config.wiring = {};
        return false;
    }
    return true;
}

bool parse_no_delay(Config& config, std::string_view text)
{
    const auto on = parse_bool(text);
    if (!on)
        return false;
    config.no_delay = *on;
    return true;
}

bool parse_clock(Config& config, std::string_view text)
{
    for (std::uint32_t mode = 0; mode < SIMCHIP_CLOCK_MODES; ++mode) {
        if (text == simchip_clock_names[mode]) {
            config.clock = mode;
            return true;
        }
    }
    std::snprintf(config.why.data(), config.why.size(), "the board clock is off, wire or real");
    return false;
}

bool parse_adc_fclk(Config& config, std::string_view text)
{
    const auto hz = text_number(text, adc_fclk_min_hz, SIMCHIP_ADS1158_FCLK_HZ);
    if (!hz) {
        std::snprintf(config.why.data(), config.why.size(), "fCLK in Hz is a whole number from %u to %u",
            adc_fclk_min_hz, SIMCHIP_ADS1158_FCLK_HZ);
        return false;
    }
    config.adc_fclk_hz = static_cast<std::uint32_t>(*hz);
    return true;
}

bool parse_adc_start(Config& config, std::string_view text)
{
    if (text != "low" && text != "high") {
        std::snprintf(config.why.data(), config.why.size(), "the START pin is low or high");
        return false;
    }
    config.adc_start = text == "high";
    return true;
}

bool parse_realtime(Config& config, std::string_view text)
{
    const auto on = parse_bool(text);
    if (!on)
        return false;
    config.realtime = *on;
    return true;
}

namespace {

bool parse_path(std::array<char, max_file_path>& out, std::string_view text)
{
    if (text.empty() || text.size() >= out.size() || text.find('\0') != std::string_view::npos)
        return false;
    out = {};
    std::memcpy(out.data(), text.data(), text.size());
    return true;
}

} // namespace

bool parse_state_path(Config& config, std::string_view text) { return parse_path(config.state_path, text); }
bool parse_log_path(Config& config, std::string_view text) { return parse_path(config.log_path, text); }
bool parse_trace_path(Config& config, std::string_view text) { return parse_path(config.trace_path, text); }

} // namespace sim
