// SPDX-License-Identifier: MIT
// The ADS1158 on the board clock: conversions that take the time its
// registers set, START high, results overwritten, reads racing a result,
// and the SPI interface's reset after SCLK idles with CS low.
#include "chips.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace sim;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t pulse = SIMCHIP_ADS1158_PULSE_CONVERT;
constexpr std::uint8_t read_status = SIMCHIP_ADS1158_READ_REGISTER_FORMAT;
constexpr std::uint64_t byte_ns = 1000; // 8 clocks at 8 MHz

// The chip, its place on the board clock and what it told.
struct Board {
    Ads1158 adc{};
    simchip_ads1158_time time{};
    std::vector<std::string> lines;
    simchip_trace trace{collect, &lines, 1};

    static void collect(void* ctx, const char* text, std::uint32_t len)
    {
        static_cast<std::vector<std::string>*>(ctx)->emplace_back(text, len);
    }

    Board()
    {
        ads1158_reset(adc);
        simchip_ads1158_time_reset(&time);
        time.clocked = 1;
    }

    // One frame whose bytes start at `at`, `byte_ns` apart (a byte's clocks
    // take all of that).
    Bytes frame(std::uint64_t at, const Bytes& tx)
    {
        Bytes rx;
        simchip_ads1158_select(&adc, 1);
        for (std::size_t i = 0; i < tx.size(); ++i)
            rx.push_back(simchip_ads1158_clock_at(
                &adc, &time, nullptr, tx[i], at + i * byte_ns, at + (i + 1) * byte_ns, &trace));
        simchip_ads1158_select(&adc, 0);
        return rx;
    }

    // The status byte a register-format read clocks out at `at`.
    std::uint8_t status_at(std::uint64_t at) { return frame(at - byte_ns, {read_status, 0, 0, 0})[1]; }

    void set(std::uint32_t reg, std::uint8_t value) { simchip_ads1158_write_register(&adc, reg, value); }
};

constexpr std::uint8_t new_data = SIMCHIP_ADS1158_STATUS_NEW;

// A pulse convert's result is there from its completion on, not a
// nanosecond before, at the time its registers set.
TEST(ChipTiming, AResultIsReadyWhenItsConversionCompletes)
{
    struct Case {
        const char* what;
        std::uint8_t config0;
        std::uint8_t config1;
        std::uint64_t ns; // from the pulse byte's start
    };
    const std::array<Case, 6> cases{{
        {"reset: auto-scan, DRATE 11", 0x0A, 0x83, 42125},
        {"fixed-channel, DRATE 00", 0x2A, 0x80, 512000},
        {"fixed-channel, DRATE 01", 0x2A, 0x81, 128000},
        {"auto-scan, DRATE 00, DLY 111", 0x0A, 0xF0, 512000 + 34125 + 384000},
        {"auto-scan with CHOP, DRATE 11", 0x0E, 0x83, 84250},
        {"fixed-channel with CHOP, DRATE 01", 0x2E, 0x81, 2 * (128000 + 34125)},
    }};
    for (const Case& c : cases) {
        Board b;
        b.set(SIMCHIP_ADS1158_CONFIG0, c.config0);
        b.set(SIMCHIP_ADS1158_CONFIG1, c.config1);
        b.frame(1000000, {pulse});
        EXPECT_EQ(b.time.done_ns, 1000000 + c.ns) << c.what;
        EXPECT_EQ(b.status_at(1000000 + c.ns - 1) & new_data, 0) << c.what;
        EXPECT_EQ(b.status_at(1000000 + c.ns) & new_data, new_data) << c.what;
    }
}

// With the time given in the trace: each conversion's start and its
// completion, a pulse while one runs ignored.
TEST(ChipTiming, TheTraceTellsEachConversionWithItsTimes)
{
    Board b;
    b.adc.value[0x09] = 0x1234;
    b.set(SIMCHIP_ADS1158_MUXSG0, 0x02); // AIN1 only
    b.set(SIMCHIP_ADS1158_MUXSG1, 0x00);
    b.frame(0, {pulse});
    b.frame(20000, {pulse});
    b.status_at(50000);
    const std::vector<std::string> expected{
        "ADS pulse convert",
        "ADS 0 ns: converting AIN1",
        "ADS pulse convert: ignored, converting",
        "ADS 42125 ns: converted AIN1 NEW 0x1234",
        "ADS read command: AIN1 NEW 0x1234",
    };
    EXPECT_EQ(b.lines, expected);
}

// START high: conversions follow one another at the data rate, the
// auto-scan moving on, each result overwriting the last whether read or
// not. A long stretch of the clock at once ends as the same stretch in
// small steps does.
TEST(ChipTiming, StartHighConvertsContinuously)
{
    constexpr std::uint64_t period = 42125;
    Board b;
    b.time.start_pin = 1;
    for (std::uint8_t i = 0; i < 16; ++i)
        b.adc.value[0x08 + i] = static_cast<std::int16_t>(100 * i);
    b.status_at(byte_ns); // START seen high: the first conversion starts
    const Bytes third = b.frame(3 * period + 1, {read_status, 0, 0, 0});
    EXPECT_EQ(third[1], new_data | 0x0A) << "AIN2's result, AIN0 and AIN1's overwritten";
    EXPECT_EQ(third[3], 200);

    for (const std::uint64_t until : {std::uint64_t{1000} * period + 7, std::uint64_t{123457} * period}) {
        Board jump;
        Board steps;
        jump.time.start_pin = 1;
        steps.time.start_pin = 1;
        jump.status_at(byte_ns);
        steps.status_at(byte_ns);
        for (std::uint64_t at = period / 3; at < until; at += period / 3)
            simchip_ads1158_run(&steps.adc, &steps.time, nullptr, at, nullptr);
        const Bytes a = jump.frame(until, {read_status, 0, 0, 0});
        const Bytes s = steps.frame(until, {read_status, 0, 0, 0});
        EXPECT_EQ(a, s) << until;
        EXPECT_EQ(jump.adc.scan_position, steps.adc.scan_position) << until;
        EXPECT_EQ(jump.time.done_ns, steps.time.done_ns) << until;
    }
}

// A read direct that a new result overtakes sends the rest of its bytes
// from the new one; a register-format read keeps its bytes whole, the new
// result coming after it.
TEST(ChipTiming, ReadsThatANewResultOvertakes)
{
    const auto overtaken = [](const Bytes& command) {
        Board b;
        b.adc.value[0x08] = 0x1111;
        b.adc.value[0x09] = 0x2222;
        b.set(SIMCHIP_ADS1158_MUXSG0, 0x03);
        b.set(SIMCHIP_ADS1158_MUXSG1, 0x00);
        b.frame(0, {pulse});
        b.status_at(50000); // AIN0's result read
        b.frame(50000 + 4 * byte_ns, {pulse});
        // AIN1's conversion completes 42125 ns after that pulse: a frame
        // started 2 bytes before sees it in its middle.
        return b.frame(50000 + 4 * byte_ns + 42125 - 2 * byte_ns, command);
    };
    // Read direct, status first: status and high byte of AIN0's (read
    // before, so no NEW), the low byte of AIN1's.
    EXPECT_EQ(overtaken({0, 0, 0, 0}), (Bytes{0x08, 0x11, 0x22, 0x00}));
    // Register format: the command, then AIN0's data whole.
    EXPECT_EQ(overtaken({read_status, 0, 0, 0}), (Bytes{0x00, 0x08, 0x11, 0x11}));
}

// SCLK idle with CS low past 4096 fCLK cycles (256 with SPIRST) resets
// the SPI interface: a command waiting for its data takes the next byte as
// a new command.
TEST(ChipTiming, SclkIdleWithCsLowResetsTheInterface)
{
    struct Case {
        std::uint8_t config0;
        std::uint64_t idle_ns;
        bool reset;
    };
    const std::array<Case, 4> cases{{
        {0x0A, 256000 - 1, false},
        {0x0A, 256000, true},
        {0x4A, 16000 - 1, false},
        {0x4A, 16000, true},
    }};
    for (const Case& c : cases) {
        Board b;
        b.set(SIMCHIP_ADS1158_CONFIG0, c.config0);
        simchip_ads1158_select(&b.adc, 1);
        // RREG CONFIG1 (0x41), then its data byte after the idle time.
        simchip_ads1158_clock_at(&b.adc, &b.time, nullptr, 0x41, 0, byte_ns, nullptr);
        const std::uint8_t out = simchip_ads1158_clock_at(
            &b.adc, &b.time, nullptr, 0x00, byte_ns + c.idle_ns, 2 * byte_ns + c.idle_ns, nullptr);
        simchip_ads1158_select(&b.adc, 0);
        EXPECT_EQ(out, c.reset ? 0x00 : 0x83)
            << int{c.config0} << " " << c.idle_ns << (c.reset ? ": a read direct from the top" : ": CONFIG1");
    }
}

// A signal on an input is sampled when its conversion completes: a wired
// ramp and sine read what the signal gives at each completion time.
TEST(ChipTiming, SignalsAreSampledAtEachCompletion)
{
    Signals signals{};
    ASSERT_EQ(simchip_parse_signal("ramp:amplitude=1000:frequency=1000", 34, &signals[0]), nullptr);
    ASSERT_EQ(simchip_parse_signal("sine:amplitude=500:frequency=250:noise=3:seed=9", 47, &signals[1]), nullptr);
    const simchip_wiring wiring{nullptr, nullptr, {}, signals.data()};
    Board b;
    b.time.start_pin = 1;
    b.set(SIMCHIP_ADS1158_MUXSG0, 0x03);
    b.set(SIMCHIP_ADS1158_MUXSG1, 0x00);
    constexpr std::uint64_t period = 42125;
    simchip_ads1158_run(&b.adc, &b.time, &wiring, 0, nullptr);
    for (std::uint64_t k = 1; k <= 6; ++k) {
        simchip_ads1158_run(&b.adc, &b.time, &wiring, k * period, nullptr);
        const std::size_t input = (k - 1) % 2;
        EXPECT_EQ(b.adc.status & SIMCHIP_ADS1158_STATUS_ID, 0x08 + input) << k;
        EXPECT_EQ(b.adc.result, simchip_signal_at(&signals[input], k * period)) << k;
    }
    // The ramp's worked value: -1000 + 2000 x 0.042125 = -915.75.
    EXPECT_EQ(simchip_signal_at(&signals[0], period), -916);
}

// A DAC8554 output moves to a new code in a straight line over 10 us; an
// output moved again while settling starts from where it was; an ADC input
// wired to it reads the level at its conversion's completion.
TEST(ChipTiming, DacOutputsSettleOverTenMicroseconds)
{
    Dac8554 dac{};
    simchip_dac8554_reset(&dac);
    simchip_dac8554_time time{};
    simchip_dac8554_time_reset(&time);
    const auto word = [&](std::uint32_t w, std::uint64_t at) {
        std::array<std::uint16_t, 4> before{};
        std::copy(std::begin(dac.output), std::end(dac.output), before.begin());
        simchip_dac8554_select(&dac, 1);
        for (const std::uint8_t byte : {std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w)})
            simchip_dac8554_clock(&dac, byte, nullptr);
        simchip_dac8554_select(&dac, 0);
        simchip_dac8554_moved(&dac, &time, before.data(), at);
    };
    word(0x10FFFF, 100000); // A <- 0xFFFF, update A
    EXPECT_EQ(simchip_dac8554_level(&dac, &time, 0, 100000), 0);
    EXPECT_EQ(simchip_dac8554_level(&dac, &time, 0, 102500), 16383); // a quarter of the way
    EXPECT_EQ(simchip_dac8554_level(&dac, &time, 0, 109999), 65528);
    EXPECT_EQ(simchip_dac8554_level(&dac, &time, 0, 110000), 65535);
    EXPECT_EQ(simchip_dac8554_level(&dac, &time, 1, 100001), 0) << "B did not move";
    EXPECT_EQ(simchip_dac8554_level(&dac, nullptr, 0, 100001), 65535) << "off the board clock: at once";
    word(0x100000, 105000); // back to 0 halfway up
    EXPECT_EQ(simchip_dac8554_level(&dac, &time, 0, 105000), 32767);
    EXPECT_EQ(simchip_dac8554_level(&dac, &time, 0, 104000), 32767) << "before the latest move: where it started";
    EXPECT_EQ(simchip_dac8554_level(&dac, &time, 0, 110000), 16384);
    EXPECT_EQ(simchip_dac8554_level(&dac, &time, 0, 115000), 0);

    // AIN0 wired to A, converting at 107500 (its conversion started 42125
    // before): a quarter of the way back down from 32767.
    Wiring wires{};
    wires[0] = 'A';
    simchip_wiring wiring{&dac, &time, {}, nullptr};
    std::copy(wires.begin(), wires.end(), wiring.source);
    Board b;
    b.set(SIMCHIP_ADS1158_MUXSG0, 0x01);
    b.set(SIMCHIP_ADS1158_MUXSG1, 0x00);
    simchip_ads1158_select(&b.adc, 1);
    simchip_ads1158_clock_at(&b.adc, &b.time, &wiring, pulse, 107500 - 42125, 107500 - 41125, nullptr);
    simchip_ads1158_select(&b.adc, 0);
    simchip_ads1158_run(&b.adc, &b.time, &wiring, 107500, nullptr);
    EXPECT_EQ(b.adc.result, wire_counts(24576)); // 32767 - 8191.75, the step rounded towards where it started
}

// CHOP must be clear for the VCC and REF readings: with it set they read 0,
// and the trace says why; the other readings and the inputs are unchanged.
TEST(ChipTiming, VccAndRefNeedChopClear)
{
    for (const bool chop : {false, true}) {
        Board b;
        b.set(SIMCHIP_ADS1158_CONFIG0, chop ? 0x0E : 0x0A);
        b.set(SIMCHIP_ADS1158_MUXSG0, 0x00);
        b.set(SIMCHIP_ADS1158_MUXSG1, 0x00);
        b.set(SIMCHIP_ADS1158_SYSRED, 0x24); // VCC (1Ah) and REF (1Dh)
        std::vector<std::int16_t> results;
        std::uint64_t at = 0;
        for (int k = 0; k < 2; ++k) {
            b.frame(at, {pulse});
            at += 200000;
            simchip_ads1158_run(&b.adc, &b.time, nullptr, at, &b.trace);
            results.push_back(b.adc.result);
        }
        const bool told = std::find(b.lines.begin(), b.lines.end(),
                              "ADS VCC with CHOP set reads 0: it needs CHOP clear") != b.lines.end();
        EXPECT_EQ(results, chop ? (std::vector<std::int16_t>{0, 0}) : (std::vector<std::int16_t>{15360, 12583}));
        EXPECT_EQ(told, chop);
    }
}

// A state whose conversion ends further off than any conversion takes (a
// board clock from another boot, or one that went back) completes at once.
TEST(ChipTiming, AConversionFromAnotherClockCompletesAtOnce)
{
    Board b;
    b.frame(1000000000, {pulse});
    b.time.now_ns = 0;
    b.time.done_ns = 999999999999;
    EXPECT_EQ(b.status_at(5000) & new_data, new_data);
    Board back;
    back.frame(1000000000, {pulse});
    EXPECT_EQ(back.status_at(2000) & new_data, new_data);
}

} // namespace
