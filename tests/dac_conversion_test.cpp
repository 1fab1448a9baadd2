// SPDX-License-Identifier: MIT
// DAC8554 conversion, clamp and command frame.
#include "dac8554.hpp"
#include "spi_tool.hpp"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>

namespace {

struct Worked {
    const char* argument;
    std::int32_t code;
    std::array<std::uint8_t, 3> frame;
    const char* report;
};

// The voltage is read as the tools read it: atof, narrowed to float.
float read_volts(const char* text) { return static_cast<float>(std::atof(text)); }

TEST(DacConversion, WorkedValuesForDac2)
{
    const Worked table[] = {
        {"0", 0x0000, {0x22, 0x00, 0x00}, "0.00"},
        {"0.00007", 0x0000, {0x22, 0x00, 0x00}, "0.00"},
        {"0.0001", 0x0001, {0x22, 0x00, 0x01}, "0.00"},
        {"1.0", 0x32FE, {0x22, 0x32, 0xFE}, "1.00"},
        {"1.4969", 0x4C55, {0x22, 0x4C, 0x55}, "1.50"},
        {"2.5", 0x7F7D, {0x22, 0x7F, 0x7D}, "2.50"},
        {"2.51", 0x7FFF, {0x22, 0x7F, 0xFF}, "2.51"},
        {"3.3", 0xA849, {0x22, 0xA8, 0x49}, "3.30"},
        {"5.0", 0xFEFA, {0x22, 0xFE, 0xFA}, "5.00"},
        {"5.02", 0xFFFF, {0x22, 0xFF, 0xFF}, "5.02"},
        {"5.021", 0xFFFF, {0x22, 0xFF, 0xFF}, "5.02"},
        {"6", 0xFFFF, {0x22, 0xFF, 0xFF}, "5.02"},
        {"inf", 0xFFFF, {0x22, 0xFF, 0xFF}, "5.02"},
        {"1e300", 0xFFFF, {0x22, 0xFF, 0xFF}, "5.02"},
    };
    for (const Worked& w : table) {
        SCOPED_TRACE(w.argument);
        const float volts = read_volts(w.argument);
        ASSERT_TRUE(dac::voltage_accepted(volts));
        const dac::Setpoint set = dac::setpoint(volts);
        EXPECT_EQ(set.code, w.code);
        EXPECT_EQ(dac::command_frame(2, set.code), w.frame);
        char report[32];
        std::snprintf(report, sizeof report, "%3.2f", static_cast<double>(set.volts));
        EXPECT_STREQ(report, w.report);
    }
}

TEST(DacConversion, ConversionAloneIsUnclampedAndTruncates)
{
    // 5.02 reaches 65535 through the conversion itself, not the clamp.
    EXPECT_EQ(dac::calcVoltage(5.02f), 65535);
    EXPECT_EQ(dac::calcVoltage(2.51f), 32767);
    EXPECT_EQ(dac::calcVoltage(1.4969f), 19541);
    // Beyond the clamp the conversion still has a defined value.
    EXPECT_EQ(dac::calcVoltage(6.0f), 78329);
    EXPECT_EQ(dac::calcVoltage(std::numeric_limits<float>::infinity()), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(dac::calcVoltage(-std::numeric_limits<float>::infinity()), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(dac::calcVoltage(std::numeric_limits<float>::max()), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(dac::calcVoltage(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(dac::calcVoltage(-2.51f), -32767);
}

TEST(DacConversion, ControlBytesSelectOutputsAToD)
{
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(dac::command_frame(n, 0x1234),
            (std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(0x20 + 2 * (n - 1)), 0x12, 0x34}));
}

TEST(DacConversion, NegativeZeroIsAcceptedAsCodeZeroWithItsSign)
{
    const float minus_zero = read_volts("-0");
    ASSERT_TRUE(std::signbit(minus_zero));
    ASSERT_TRUE(dac::voltage_accepted(minus_zero));
    EXPECT_EQ(dac::setpoint(minus_zero).code, 0);
    EXPECT_TRUE(std::signbit(dac::setpoint(minus_zero).volts));
}

// Every float, in 16 shards of 2^28 bit patterns: NaN and negative values
// are refused; every accepted value gives a code in 0..65535, and the code
// never falls as the voltage rises.
class EveryFloat : public ::testing::TestWithParam<std::uint32_t> { };

std::int32_t code_of_bits(std::uint32_t bits) { return dac::setpoint(std::bit_cast<float>(bits)).code; }

TEST_P(EveryFloat, RefusedOrInRangeAndMonotonic)
{
    const std::uint64_t first = std::uint64_t{GetParam()} << 28;
    const std::uint64_t last = first + (std::uint64_t{1} << 28) - 1;
    // Positive floats rise with their bit pattern; carry on from the pattern before the shard.
    std::int32_t previous =
        first == 0 || first >= 0x80000000u ? 0 : code_of_bits(static_cast<std::uint32_t>(first - 1));
    for (std::uint64_t bits = first; bits <= last; ++bits) {
        const auto v = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        const bool negative = bits >= 0x80000000u;
        const bool refused = std::isnan(v) || (negative && bits != 0x80000000u);
        if (dac::voltage_accepted(v) == refused)
            FAIL() << (refused ? "accepted " : "refused ") << std::hex << bits;
        if (refused)
            continue;
        const std::int32_t code = dac::setpoint(v).code;
        if (code < 0 || code > 0xFFFF)
            FAIL() << "code " << code << " for bits " << std::hex << bits;
        if (negative) {
            if (code != 0)
                FAIL() << "-0 gives " << code;
            continue;
        }
        if (code < previous)
            FAIL() << "code falls at bits " << std::hex << bits;
        previous = code;
    }
    if (last == 0x7FFFFFFFu) {
        EXPECT_EQ(previous, 0xFFFF);
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, EveryFloat, ::testing::Range(0u, 16u));

TEST(RepeatCycles, EveryCountEndsAfterExactlyThatManyCycles)
{
    for (const std::uint32_t loops : {1u, 2u, 1000u}) {
        std::uint32_t calls = 0;
        std::uint32_t last = 0;
        spi_tool::repeat_cycles(loops, [&](std::uint32_t n) { ++calls, last = n; });
        EXPECT_EQ(calls, loops);
        EXPECT_EQ(last, loops);
    }
    // The largest count a negative -r gives: the cycle number reaches it and stops.
    std::uint64_t calls = 0;
    std::uint32_t last = 0;
    spi_tool::repeat_cycles(0xFFFFFFFFu, [&](std::uint32_t n) { ++calls, last = n; });
    EXPECT_EQ(calls, 0xFFFFFFFFu);
    EXPECT_EQ(last, 0xFFFFFFFFu);
}

TEST(OptionNumbers, WrapClampAndSubstitute)
{
    EXPECT_EQ(spi_tool::numbytes_from(0), 38u);
    EXPECT_EQ(spi_tool::numbytes_from(600), 512u);
    EXPECT_EQ(spi_tool::numbytes_from(-1), 512u);
    EXPECT_EQ(spi_tool::numbytes_from(4), 4u);
    EXPECT_EQ(spi_tool::numbytes_from(512), 512u);
    EXPECT_EQ(spi_tool::delay_from(70000), 4464);
    EXPECT_EQ(spi_tool::delay_from(-1), 65535);
    EXPECT_EQ(spi_tool::loops_from(0), 1u);
    EXPECT_EQ(spi_tool::loops_from(-5), 4294967291u);
    EXPECT_EQ(spi_tool::wrap_number(-1), 4294967295u);
}

} // namespace
