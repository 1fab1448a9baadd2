// SPDX-License-Identifier: MIT
// libFuzzer target for the chip models both simulators share (sim/chips/*.c):
// the input is a stream of operations on a bus with one target of each kind
// (nothing, the DAC8554, the ADS1158, MISO high, loopback), each operation a
// byte (its number modulo the count below) and its arguments:
//   0 select T              chip select of target T (modulo 5, its kind) low
//   1 deselect T            high: the end of a frame, after which the chip's
//                           state must be one it can be in
//   2 transfer T H S4 D2 L  L bytes of tx; H: SPI mode (bits 0-1), the mode
//                           passed (bit 2), words of 8/16/24/32 bits (3-4),
//                           no tx (5), no rx (6), rx in tx's buffer (7);
//                           S4 the speed in Hz, D2 the word delay in ns
//   3 trace                 the trace sink on or off, for every target
//   4 input I V2            the board puts channel ID I's input at code V2
//   5 readings S2 R2 T2 W   the board's supply, reference, temperature (taken
//                           into their ranges) and the conversion wait
//   6 registers H V|S4      H bit 0 clear: ADS1158 register H >> 1 written
//                           with V and read back; set: the board's
//                           multiplexer selection S4
//   7 frame H L R ...       L bytes of tx (R of rx) through the exchange
//                           function of the DAC8554 (H even) or ADS1158
//   8 reset H               the power-on state of the DAC8554 or ADS1158
//   9 damage H O N ... [4]  N bytes over the DAC8554's or ADS1158's state
//                           (H bit 0) at O; with H bit 1 a frame of 4 bytes
//                           on it; then its repair
//  10 text H L ...         L bytes of a setting's text through the grammar;
//                           H: a number, scan list, wire list or temperature
//                           (bits 0-1), its range (2-3)
//  11 wires 16              the wires as raw bytes
// Numbers are big-endian; past the end of the input every byte reads 0.
// Every finding aborts with a line on stderr.
#include "ads1158.h"
#include "bus.h"
#include "controller.h"
#include "dac8554.h"
#include "grammar.h"
#include "trace.h"
#include "waveform.h"
#include "wiring.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fail(const char* what, const char* why = nullptr)
{
    std::fprintf(stderr, "fuzz_chips: %s%s%s\n", what, why != nullptr ? ": " : "", why != nullptr ? why : "");
    std::abort();
}

void require(bool ok, const char* what)
{
    if (!ok)
        fail(what);
}

// The fuzzer's bytes, front to back.
struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    bool more() const { return at < size; }
    std::uint8_t u8() { return at < size ? data[at++] : 0; }
    std::uint16_t u16()
    {
        const unsigned high = u8();
        return static_cast<std::uint16_t>(high << 8 | u8());
    }
    std::uint32_t u32()
    {
        const std::uint32_t high = u16();
        return high << 16 | u16();
    }
    // Up to n bytes as they stand in the input; n becomes how many there are.
    const std::uint8_t* take(std::size_t& n)
    {
        n = std::min(n, size - at);
        const std::uint8_t* p = data + at;
        at += n;
        return p;
    }
};

// n bytes placed at the end of an array, so that ASan sees an access past them.
template <typename T, std::size_t N>
T* at_end(std::array<T, N>& a, const std::uint8_t* from, std::size_t n)
{
    T* p = a.data() + N - n;
    if (from != nullptr)
        std::memcpy(p, from, n);
    return p;
}

// The trace sink: a line is at most SIMCHIP_TRACE_LINE_MAX bytes, without line end.
void trace_line(void* ctx, const char* text, std::uint32_t len)
{
    require(len <= SIMCHIP_TRACE_LINE_MAX, "trace line longer than SIMCHIP_TRACE_LINE_MAX");
    require(std::memchr(text, '\n', len) == nullptr, "trace line with a line end in it");
    ++*static_cast<std::uint32_t*>(ctx);
}

constexpr std::size_t targets = 5;
static_assert(
    SIMCHIP_NONE == 0 && SIMCHIP_DAC8554 == 1 && SIMCHIP_ADS1158 == 2 && SIMCHIP_ONES == 3 && SIMCHIP_LOOPBACK == 4);
constexpr std::size_t max_transfer = 64;

struct Board {
    simchip_dac8554 dac{};
    simchip_ads1158 adc{};
    simchip_wiring wiring{};
    std::uint32_t lines = 0;
    simchip_trace trace{trace_line, &lines, 1};
    std::array<simchip_target, targets> bus{};
    bool tracing = false;
    // The board clock, which transfers may run on.
    simchip_ads1158_time adc_time{};
    simchip_dac8554_time dac_time{};
    std::uint64_t now = 0;

    Board()
    {
        simchip_dac8554_reset(&dac);
        simchip_ads1158_reset(&adc);
        simchip_ads1158_time_reset(&adc_time);
        adc_time.clocked = 1;
        simchip_dac8554_time_reset(&dac_time);
        wiring.dac = &dac;
        for (std::uint32_t kind = 0; kind < targets; ++kind)
            bus[kind] = simchip_target{kind, &dac, &adc, &wiring, 0, nullptr, nullptr, nullptr, 0, 0, 0, 0};
    }
    simchip_target& target(Bytes& in) { return bus[in.u8() % targets]; }
};

// --- what must hold ---------------------------------------------------------

// Channel IDs a multiplexer register bit selects: all of MUXDIF, MUXSG0 and
// MUXSG1, and SYSRED's bits, bit n for ID 18h + n.
std::uint32_t scannable()
{
    return 0xFFFFFFU | static_cast<std::uint32_t>(simchip_ads1158_registers[SIMCHIP_ADS1158_SYSRED].writable) << 24;
}

// An output drives its wire unless it is powered down to high impedance.
void check_outputs(const simchip_dac8554& dac)
{
    for (std::uint32_t ch = 0; ch < SIMCHIP_DAC8554_CHANNELS; ++ch) {
        const char* power = simchip_dac8554_power_name(&dac, ch);
        require(std::strcmp(power, "on") == 0 || std::strcmp(power, "1k") == 0 || std::strcmp(power, "100k") == 0 ||
                std::strcmp(power, "hi-z") == 0,
            "DAC8554 power state of no known name");
        require((simchip_dac8554_drives(&dac, ch) != 0) == (std::strcmp(power, "hi-z") != 0),
            "DAC8554 output drives its pin when high-impedance, or not when on or pulled down");
    }
}

// A wired input reads its driving output's code in counts, any other its own value.
void check_inputs(const Board& b)
{
    for (std::uint32_t id = 0; id < SIMCHIP_ADS1158_IDS; ++id) {
        std::int16_t expect = b.adc.value[id];
        const std::uint32_t input = id - SIMCHIP_ADS1158_FIRST_SINGLE_ENDED_ID;
        const int out = simchip_wire_output(b.wiring.source, input);
        if (id >= SIMCHIP_ADS1158_FIRST_SINGLE_ENDED_ID && out >= 0 &&
            simchip_dac8554_drives(&b.dac, static_cast<std::uint32_t>(out))) {
            const std::uint16_t code = b.dac.output[out];
            expect = static_cast<std::int16_t>((code * std::uint64_t{356671} + 3276800U) / 6553600U);
            require(
                simchip_wire_counts(code) == expect, "DAC code to ADC counts off the rounded 710.5 counts per volt");
        }
        require(simchip_ads1158_input(&b.adc, &b.wiring, static_cast<std::uint8_t>(id)) == expect,
            "ADS1158 input reads neither its driving output nor its own value");
    }
}

void check_dac(const Board& b)
{
    if (const char* why = simchip_dac8554_invalid(&b.dac))
        fail("DAC8554 state invalid at the end of a frame", why);
    check_outputs(b.dac);
}

void check_adc(const Board& b)
{
    if (const char* why = simchip_ads1158_invalid(&b.adc))
        fail("ADS1158 state invalid at the end of a frame", why);
    check_inputs(b);
}

// What a transfer gives back: in each whole word, on its wire bytes, what the
// target sends (the ADS1158's answer is its own); zeros off the wire (a 24-bit
// word's top byte) and in a trailing part word.
void check_rx(
    std::uint32_t kind, const std::uint8_t* sent, const std::uint8_t* rx, std::uint32_t len, std::uint32_t bits)
{
    const std::uint32_t size = simchip_word_size(bits);
    std::array<std::uint8_t, max_transfer> expect{};
    for (std::uint32_t at = 0; at + size <= len; at += size) {
        for (std::uint32_t j = 0; j < (bits + 7) / 8; ++j) {
            const std::uint32_t k = at + simchip_wire_byte(bits, j);
            expect[k] = kind == SIMCHIP_ONES ? 0xFF
                : kind == SIMCHIP_LOOPBACK   ? sent[k]
                : kind == SIMCHIP_ADS1158    ? rx[k]
                                             : 0; // MISO pulled low, or the DAC8554's, never driven
        }
    }
    require(std::memcmp(expect.data(), rx, len) == 0, "transfer gave back bytes the target did not send");
}

// A word takes `bits` clocks: the whole words' clocks at the speed, rounded up to
// the ns, and the word delay between two words.
void check_wire_time(std::uint32_t len, std::uint32_t bits, std::uint32_t speed, std::uint32_t delay)
{
    const std::uint64_t words = len / simchip_word_size(bits);
    const std::uint64_t ns = (words * bits * 1000000000U + speed - 1) / speed + (words > 1 ? (words - 1) * delay : 0);
    require(simchip_wire_ns(len, bits, speed, delay) == ns, "wire time off the clocks and word delays");
}

// --- the bus ----------------------------------------------------------------

void deselect(Board& b, simchip_target& t)
{
    simchip_select(&t, 0);
    if (t.kind == SIMCHIP_DAC8554)
        check_dac(b);
    else if (t.kind == SIMCHIP_ADS1158)
        check_adc(b);
}

void transfer(Board& b, Bytes& in)
{
    simchip_target& t = b.target(in);
    const std::uint8_t how = in.u8();
    const std::uint32_t bits = 8U * (1U + (how >> 3 & 3U));
    const std::uint32_t speed = in.u32();
    const std::uint32_t delay = in.u16();
    std::size_t len = in.u8() % (max_transfer + 1);
    const std::uint8_t* bytes = in.take(len);
    if (speed < SIMCHIP_CTLR_MIN_SPEED_HZ)
        return; // the controller's divider goes no lower
    check_wire_time(static_cast<std::uint32_t>(len), bits, speed, delay);

    std::array<std::uint8_t, max_transfer> sent{};
    std::array<std::uint8_t, max_transfer> tx_buffer{};
    std::array<std::uint8_t, max_transfer> rx_buffer{};
    if ((how & 0x20) == 0)
        std::memcpy(sent.data(), bytes, len);
    std::uint8_t* tx = at_end(tx_buffer, sent.data(), len);
    std::uint8_t* rx = (how & 0x80) != 0 ? tx : at_end(rx_buffer, nullptr, len);
    if ((how & 0x40) != 0)
        rx = nullptr;
    t.mode = (how & 4) != 0 ? SIMCHIP_MODE_SET | (how & 3U) : 0;
    // On the board clock or off it; a pause before the transfer, START.
    const std::uint8_t clock = in.u8();
    const bool clocked = (clock & 1) != 0;
    const std::uint64_t wire = simchip_wire_ns(static_cast<std::uint32_t>(len), bits, speed, delay);
    b.adc_time.start_pin = clock >> 7;
    b.now += std::uint64_t{clock >> 1 & 63U} * 7919U;
    t.adc_time = clocked ? &b.adc_time : nullptr;
    t.dac_time = clocked ? &b.dac_time : nullptr;
    b.wiring.dac_time = clocked ? &b.dac_time : nullptr;
    t.start_ns = b.now;
    t.wire_ns = wire;
    t.whole_len = static_cast<std::uint32_t>(len);
    t.at = 0;
    simchip_transfer(&t, (how & 0x20) != 0 ? nullptr : tx, rx, static_cast<std::uint32_t>(len), bits);
    if (clocked)
        b.now += wire;
    if (rx != nullptr)
        check_rx(t.kind, sent.data(), rx, static_cast<std::uint32_t>(len), bits);
}

// A whole frame through a chip's own exchange function.
void frame(Board& b, Bytes& in)
{
    const std::uint8_t how = in.u8();
    std::size_t tx_len = in.u8() % 16;
    const std::uint32_t rx_len = in.u8() % 16;
    std::array<std::uint8_t, 16> tx_buffer{};
    std::array<std::uint8_t, 16> rx_buffer{};
    const std::uint8_t* bytes = in.take(tx_len);
    const std::uint8_t* tx = at_end(tx_buffer, bytes, tx_len);
    std::uint8_t* rx = at_end(rx_buffer, nullptr, rx_len);
    const auto n = static_cast<std::uint32_t>(tx_len);
    if ((how & 1) == 0) {
        simchip_dac8554_exchange(&b.dac, tx, n, rx, rx_len);
        require(std::all_of(rx, rx + rx_len, [](std::uint8_t v) { return v == 0; }), "DAC8554 drove MISO");
        check_dac(b);
    } else {
        simchip_ads1158_exchange(&b.adc, &b.wiring, tx, n, rx, rx_len);
        check_adc(b);
    }
}

// --- the board's side -------------------------------------------------------

void readings(Board& b, Bytes& in)
{
    b.adc.supply_mv = static_cast<std::uint16_t>(in.u16() % (SIMCHIP_ADS1158_SUPPLY_MAX_MV + 1));
    b.adc.reference_mv = static_cast<std::uint16_t>(SIMCHIP_ADS1158_REFERENCE_MIN_MV +
        in.u16() % (SIMCHIP_ADS1158_REFERENCE_MAX_MV - SIMCHIP_ADS1158_REFERENCE_MIN_MV + 1));
    b.adc.temperature_cc = static_cast<std::int16_t>(SIMCHIP_ADS1158_TEMPERATURE_MIN_CC +
        in.u16() % (SIMCHIP_ADS1158_TEMPERATURE_MAX_CC - SIMCHIP_ADS1158_TEMPERATURE_MIN_CC + 1));
    b.adc.wait = in.u8() % 4;
}

// The board selects the channels to scan: they are the registers' from then on.
void select_channels(Board& b, std::uint32_t selected)
{
    simchip_ads1158_select_channels(&b.adc, selected);
    selected &= scannable();
    require(simchip_ads1158_selected(&b.adc) == selected, "ADS1158 multiplexer registers other than the selection");
    const std::uint32_t length = simchip_ads1158_scan_length(&b.adc);
    require(length == static_cast<std::uint32_t>(std::popcount(selected)), "ADS1158 scan of another length");
    for (std::uint32_t i = 0; i < length; ++i) {
        require((selected >> (b.adc.scan[i] & 31U) & 1U) != 0 && (i == 0 || b.adc.scan[i - 1] < b.adc.scan[i]),
            "ADS1158 scan not the selected IDs lowest first");
    }
}

// A register write, then what a read gives: the writable bits; GPIOD the pins
// GPIOC makes outputs (a set CIO bit makes an input); ID fixed; 0 past it.
void registers(Board& b, Bytes& in)
{
    const std::uint8_t how = in.u8();
    if ((how & 1) != 0) {
        select_channels(b, in.u32());
        return;
    }
    const std::uint32_t reg = how >> 1 & 15U;
    const std::uint8_t value = in.u8();
    simchip_ads1158_write_register(&b.adc, reg, value);
    std::uint32_t expect = 0;
    if (reg < SIMCHIP_ADS1158_KEPT_REGISTERS)
        expect = value & simchip_ads1158_registers[reg].writable;
    if (reg == SIMCHIP_ADS1158_GPIOD)
        expect &= ~simchip_ads1158_register(&b.adc, SIMCHIP_ADS1158_GPIOC) & 0xFFU;
    if (reg == SIMCHIP_ADS1158_ID)
        expect = simchip_ads1158_registers[SIMCHIP_ADS1158_ID].reset;
    require(simchip_ads1158_register(&b.adc, reg) == expect, "ADS1158 register reads other than written");

    std::array<char, SIMCHIP_ADS1158_REGISTERS_TEXT_SIZE> text{};
    const std::uint32_t len = simchip_ads1158_format_registers(&b.adc, text.data());
    require(len < text.size() && std::strlen(text.data()) == len, "ADS1158 registers' text of another length");
}

void reset(Board& b, Bytes& in)
{
    if ((in.u8() & 1) == 0) {
        simchip_dac8554_reset(&b.dac);
        check_dac(b);
    } else {
        simchip_ads1158_reset(&b.adc);
        check_adc(b);
    }
}

// A damaged state (a board file, a process killed mid-request): the chip takes
// a frame on it as it is without a fault, and its repair makes it valid and
// keeps what it promises: everything of a valid state; the DAC8554's buffers
// and DAC registers; the ADS1158's registers, inputs and latest result.
void damage(Board& b, Bytes& in)
{
    const std::uint8_t how = in.u8();
    const bool adc = (how & 1) != 0;
    auto* state = adc ? reinterpret_cast<std::uint8_t*>(&b.adc) : reinterpret_cast<std::uint8_t*>(&b.dac);
    const std::size_t size = adc ? sizeof b.adc : sizeof b.dac;
    const std::size_t offset = in.u8() % size;
    std::size_t n = std::min<std::size_t>(in.u8(), size - offset);
    std::memcpy(state + offset, in.take(n), n);
    if ((how & 2) != 0) {
        simchip_target& t = b.bus[adc ? SIMCHIP_ADS1158 : SIMCHIP_DAC8554];
        const std::array<std::uint8_t, 4> tx{in.u8(), in.u8(), in.u8(), in.u8()};
        std::array<std::uint8_t, 4> rx{};
        simchip_select(&t, 1);
        simchip_transfer(&t, tx.data(), rx.data(), static_cast<std::uint32_t>(tx.size()), 8);
        simchip_select(&t, 0);
    }

    if (adc) {
        simchip_ads1158 before;
        std::memcpy(&before, &b.adc, sizeof before);
        const bool valid = simchip_ads1158_invalid(&b.adc) == nullptr;
        simchip_ads1158_repair(&b.adc);
        if (const char* why = simchip_ads1158_invalid(&b.adc))
            fail("ADS1158 state invalid after its repair", why);
        require(!valid || std::memcmp(&before, &b.adc, sizeof before) == 0, "ADS1158 repair changed a valid state");
        require(std::memcmp(before.regs, b.adc.regs, sizeof before.regs) == 0 &&
                std::memcmp(before.value, b.adc.value, sizeof before.value) == 0 && before.result == b.adc.result,
            "ADS1158 repair changed registers, inputs or the latest result");
    } else {
        simchip_dac8554 before;
        std::memcpy(&before, &b.dac, sizeof before);
        const bool valid = simchip_dac8554_invalid(&b.dac) == nullptr;
        simchip_dac8554_repair(&b.dac);
        if (const char* why = simchip_dac8554_invalid(&b.dac))
            fail("DAC8554 state invalid after its repair", why);
        require(!valid || std::memcmp(&before, &b.dac, sizeof before) == 0, "DAC8554 repair changed a valid state");
        require(std::memcmp(before.buffer, b.dac.buffer, sizeof before.buffer) == 0 &&
                std::memcmp(before.buffer_pd, b.dac.buffer_pd, sizeof before.buffer_pd) == 0 &&
                std::memcmp(before.output, b.dac.output, sizeof before.output) == 0 &&
                std::memcmp(before.power_mode, b.dac.power_mode, sizeof before.power_mode) == 0,
            "DAC8554 repair changed buffers or DAC registers");
    }
}

// --- the settings' texts ----------------------------------------------------

// The wires read back as shown: the outputs 'A'..'D' as they are, anything else unwired.
void check_wires_form(const std::uint8_t source[16])
{
    std::array<char, SIMCHIP_WIRES_TEXT_SIZE> form{};
    const std::uint32_t len = simchip_format_wires(source, form.data());
    require(len < form.size() && std::strlen(form.data()) == len, "wires' text of another length");
    require((simchip_wired(source) != 0) == (len != 0), "wires shown empty with an input wired, or the other way");
    std::array<std::uint8_t, 16> again{};
    require(simchip_parse_wires(form.data(), len, again.data()) != 0, "wires' own text refused");
    for (std::size_t n = 0; n < again.size(); ++n) {
        const std::uint8_t expect = source[n] >= 'A' && source[n] <= 'D' ? source[n] : SIMCHIP_UNWIRED;
        require(again[n] == expect, "wires read back other than shown");
    }
}

// A number has one text: decimal, no leading zero, a minus only below 0. In
// the board's supply or reference range the board takes it.
void number(Board& b, std::uint8_t range, const char* text, std::uint32_t len)
{
    constexpr std::int64_t widest = 0xFFFFFFFF;
    const std::array<std::array<std::int64_t, 2>, 4> ranges{{
        {0, SIMCHIP_ADS1158_SUPPLY_MAX_MV},
        {SIMCHIP_ADS1158_REFERENCE_MIN_MV, SIMCHIP_ADS1158_REFERENCE_MAX_MV},
        {0, widest},
        {-widest, widest},
    }};
    const auto [min, max] = ranges[range % ranges.size()];
    std::int64_t value = 0;
    if (simchip_parse_number(text, len, min, max, &value) == 0)
        return;
    require(value >= min && value <= max, "number taken out of its range");
    std::array<char, 24> form{};
    const auto [end, error] = std::to_chars(form.data(), form.data() + form.size(), value);
    const auto body = static_cast<std::size_t>(len != 0 && text[len - 1] == '\n' ? len - 1 : len);
    require(error == std::errc{} && static_cast<std::size_t>(end - form.data()) == body &&
            std::memcmp(form.data(), text, body) == 0,
        "number taken in another text than its decimal one");
    if (range % ranges.size() == 0)
        b.adc.supply_mv = static_cast<std::uint16_t>(value);
    else if (range % ranges.size() == 1)
        b.adc.reference_mv = static_cast<std::uint16_t>(value);
}

// A scan list reads back as shown; the ADS1158 takes it as its selection.
void scan(Board& b, const char* text, std::uint32_t len)
{
    std::array<std::uint8_t, SIMCHIP_ADS1158_IDS> ids{};
    const std::uint32_t count = simchip_parse_scan(text, len, ids.data());
    if (count == 0)
        return;
    require(count <= SIMCHIP_ADS1158_IDS &&
            std::all_of(ids.begin(), ids.begin() + count, [](std::uint8_t id) { return id < SIMCHIP_ADS1158_IDS; }),
        "scan list of channel IDs past 31");
    std::array<char, SIMCHIP_SCAN_TEXT_SIZE> form{};
    const std::uint32_t form_len = simchip_format_scan(ids.data(), count, form.data());
    require(form_len < form.size() && std::strlen(form.data()) == form_len, "scan list's text of another length");
    std::array<std::uint8_t, SIMCHIP_ADS1158_IDS> again{};
    require(simchip_parse_scan(form.data(), form_len, again.data()) == count &&
            std::equal(ids.begin(), ids.begin() + count, again.begin()),
        "scan list read back other than shown");

    std::uint32_t selected = 0;
    const std::uint32_t refused = simchip_ads1158_scan_selection(ids.data(), count, &selected);
    const auto unused = std::find_if(ids.begin(), ids.begin() + count,
        [](std::uint8_t id) { return id < SIMCHIP_ADS1158_IDS && (scannable() >> id & 1U) == 0; });
    if (unused != ids.begin() + count) {
        require(refused == *unused, "scan selection past the first ID no register selects");
        return;
    }
    std::uint32_t expect = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        expect |= 1U << ids[i];
    require(refused == SIMCHIP_ADS1158_IDS && selected == expect, "scan selection other than the list's IDs");
    select_channels(b, selected);
}

void wires(Board& b, const char* text, std::uint32_t len)
{
    std::array<std::uint8_t, 16> source{};
    if (simchip_parse_wires(text, len, source.data()) == 0)
        return;
    check_wires_form(source.data());
    std::copy(source.begin(), source.end(), b.wiring.source);
}

// A temperature reads back as shown; within the settings' range the board takes it.
void temperature(Board& b, std::uint8_t how, const char* text, std::uint32_t len)
{
    const bool setting = how % 2 == 0;
    const std::int32_t min = setting ? SIMCHIP_ADS1158_TEMPERATURE_MIN_CC : INT32_MIN;
    const std::int32_t max = setting ? SIMCHIP_ADS1158_TEMPERATURE_MAX_CC : INT32_MAX;
    std::int32_t centi = 0;
    if (simchip_parse_temperature(text, len, min, max, &centi) == 0)
        return;
    require(centi >= min && centi <= max, "temperature taken out of its range");
    std::array<char, SIMCHIP_TEMPERATURE_TEXT_SIZE> form{};
    const std::uint32_t form_len = simchip_format_temperature(centi, form.data());
    require(form_len < form.size() && std::strlen(form.data()) == form_len, "temperature's text of another length");
    std::int32_t again = 0;
    require(simchip_parse_temperature(form.data(), form_len, min, max, &again) != 0 && again == centi,
        "temperature read back other than shown");
    if (setting)
        b.adc.temperature_cc = static_cast<std::int16_t>(centi);
}

// A signal the grammar takes is sound, reads back as shown, and gives counts
// at any board time.
void signal(const char* text, std::uint32_t len)
{
    simchip_signal s{};
    if (simchip_parse_signal(text, len, &s) != nullptr)
        return;
    require(simchip_signal_invalid(&s) == nullptr, "signal taken that its check refuses");
    std::array<char, SIMCHIP_SIGNAL_TEXT_SIZE> form{};
    const std::uint32_t form_len = simchip_format_signal(&s, form.data());
    require(form_len < form.size() && std::strlen(form.data()) == form_len, "signal's text of another length");
    simchip_signal again{};
    require(simchip_parse_signal(form.data(), form_len, &again) == nullptr && std::memcmp(&s, &again, sizeof s) == 0,
        "signal read back other than shown");
    for (const std::uint64_t ns : {0ULL, 1ULL, 999999999999ULL, 0x8000000000000000ULL, ~0ULL})
        (void)simchip_signal_at(&s, ns);
}

void text(Board& b, Bytes& in)
{
    const std::uint8_t how = in.u8();
    std::size_t len = in.u8();
    std::array<char, 255> buffer{};
    const std::uint8_t* bytes = in.take(len);
    const char* text = at_end(buffer, bytes, len);
    const auto n = static_cast<std::uint32_t>(len);
    switch (how % 5) {
    case 0:
        number(b, static_cast<std::uint8_t>(how >> 2), text, n);
        break;
    case 4:
        signal(text, n);
        break;
    case 1:
        scan(b, text, n);
        break;
    case 2:
        wires(b, text, n);
        break;
    default:
        temperature(b, static_cast<std::uint8_t>(how >> 2), text, n);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Board b;
    Bytes in{data, size};
    while (in.more()) {
        switch (in.u8() % 12) {
        case 0:
            simchip_select(&b.target(in), 1);
            break;
        case 1:
            deselect(b, b.target(in));
            break;
        case 2:
            transfer(b, in);
            break;
        case 3:
            b.tracing = !b.tracing;
            for (simchip_target& t : b.bus)
                t.trace = b.tracing ? &b.trace : nullptr;
            break;
        case 4: {
            const std::uint8_t id = in.u8() % SIMCHIP_ADS1158_IDS;
            b.adc.value[id] = static_cast<std::int16_t>(in.u16());
            break;
        }
        case 5:
            readings(b, in);
            break;
        case 6:
            registers(b, in);
            break;
        case 7:
            frame(b, in);
            break;
        case 8:
            reset(b, in);
            break;
        case 9:
            damage(b, in);
            break;
        case 10:
            text(b, in);
            break;
        default: {
            for (std::uint8_t& source : b.wiring.source)
                source = in.u8();
            check_wires_form(b.wiring.source);
            break;
        }
        }
    }
    return 0;
}
