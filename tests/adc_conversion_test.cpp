// SPDX-License-Identifier: MIT
// ADS1158 result conversion and status decoding.
#include "ads1158.hpp"

#include <cstdio>
#include <gtest/gtest.h>

namespace {

// Checks the conversion of ADS1158 results to volts and the test for a fresh status byte. A short
// table compares volts as text with two decimals, through this helper, while a sweep over all
// 16-bit results compares exact doubles.
std::string printed(double volts)
{
    char text[32];
    std::snprintf(text, sizeof text, "%3.2f", volts);
    return text;
}

TEST(AdcConversion, WorkedValues)
{
    struct Case {
        std::uint8_t high, low;
        const char* volts;
    };
    // 0x1BC1 is 7105, the positive divisor, and 0xE265 is -7579, the negative one, so they give 10
    // V and -10 V. 0xFFFF is -1, which rounds to zero but keeps its sign.
    const Case table[] = {
        {0x00, 0x00, "0.00"},
        {0x00, 0x01, "0.00"},
        {0x00, 0x04, "0.01"},
        {0x1B, 0xC1, "10.00"},
        {0x78, 0x00, "43.24"},
        {0x7F, 0xFF, "46.12"},
        {0x80, 0x00, "-43.24"},
        {0x88, 0x00, "-40.53"},
        {0xE2, 0x65, "-10.00"},
        {0xFF, 0xFF, "-0.00"},
    };
    for (const Case& c : table)
        EXPECT_EQ(printed(adc::calcVoltage(c.high, c.low)), c.volts) << std::hex << +c.high << " " << +c.low;
}

// All 65536 results: the two-divisor formula exactly, rising within each sign.
TEST(AdcConversion, EveryResult)
{
    double previous_negative = -1e9;
    double previous_positive = 0.0;
    // An int counter, since a 16-bit one could not pass 32767 to end the loop.
    for (int value = -32768; value <= 32767; ++value) {
        const auto bits = static_cast<std::uint16_t>(value);
        const double volts = adc::calcVoltage(static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits));
        // Exact equality needs the same order of operations: divide, then multiply.
        const double expected = value > 0 ? value / 7105.0 * 10.0 : value / 7579.0 * 10.0;
        ASSERT_EQ(volts, expected) << value;
        if (value > 0) {
            ASSERT_GT(volts, previous_positive) << value;
            previous_positive = volts;
        } else {
            ASSERT_GT(volts, previous_negative) << value;
            previous_negative = volts;
        }
    }
}

TEST(AdcStatus, FreshResultOfTheWantedChannelOnly)
{
    // The low five bits hold the channel number plus 7: 0x8C carries 12, channel 5, with NEW
    // (0x80) set.
    EXPECT_TRUE(adc::fresh_result_of(0x8C, 5));
    EXPECT_TRUE(adc::fresh_result_of(0xEC, 5)); // OVF and SUPPLY set
    EXPECT_FALSE(adc::fresh_result_of(0x0C, 5)); // NEW clear
    EXPECT_FALSE(adc::fresh_result_of(0x8B, 5)); // another channel
    EXPECT_TRUE(adc::fresh_result_of(0x88, 1));
    EXPECT_TRUE(adc::fresh_result_of(0x97, 16));
    for (int ch = 1; ch <= 16; ++ch) {
        EXPECT_FALSE(adc::fresh_result_of(0x00, ch));
        EXPECT_FALSE(adc::fresh_result_of(0xFF, ch)); // ID 31: no channel has it
    }
}

} // namespace
