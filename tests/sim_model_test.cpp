// SPDX-License-Identifier: MIT
// The simulator's chip models and configuration, driven directly.
#include "board.hpp"
#include "chips.hpp"
#include "config.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace sim;

std::uint32_t word(unsigned load, unsigned channel, bool pd, std::uint16_t data, unsigned address = 0)
{
    return address << 22 | load << 20 | channel << 17 | (pd ? 1u : 0u) << 16 | data;
}

std::array<std::uint16_t, 4> outputs(const Dac8554& dac) { return std::to_array(dac.output); }

TEST(Dac8554Model, LoadControlModes)
{
    Dac8554 dac{};
    dac8554_write(dac, word(0, 1, false, 0x1111)); // buffer B only
    EXPECT_EQ(dac.buffer[1], 0x1111);
    EXPECT_EQ(dac.output[1], 0);
    dac8554_write(dac, word(1, 2, false, 0x2222)); // store and update C
    EXPECT_EQ(dac.output[2], 0x2222);
    EXPECT_EQ(dac.output[1], 0);
    dac8554_write(dac, word(2, 0, false, 0x3333)); // store A, update all
    EXPECT_EQ(outputs(dac), (std::array<std::uint16_t, 4>{0x3333, 0x1111, 0x2222, 0}));
    dac8554_write(dac, word(3, 2, false, 0x4444)); // broadcast with DB18 set: the data to all four
    EXPECT_EQ(outputs(dac), (std::array<std::uint16_t, 4>{0x4444, 0x4444, 0x4444, 0x4444}));
    dac8554_write(dac, word(2, 3, false, 0x5555, 1)); // another chip's address
    EXPECT_EQ(dac.output[3], 0x4444);
    dac8554_write(dac, word(1, 3, true, 0x0001));
    EXPECT_EQ(dac.powered_down[3], 1);
    EXPECT_EQ(dac.words, 6u);
}

TEST(Dac8554Model, TransferLengths)
{
    Dac8554 dac{};
    std::array<std::uint8_t, 5> rx{};
    rx.fill(0xAA);
    const std::array<std::uint8_t, 5> tx{0x22, 0x7F, 0x7D, 0xFF, 0xFF};
    dac8554_exchange(dac, std::span{tx.data(), 2}, std::span{rx.data(), 2});
    EXPECT_EQ(dac.words, 0u); // too short: nothing
    dac8554_exchange(dac, tx, rx); // bytes after the third ignored
    EXPECT_EQ(dac.output[1], 0x7F7D);
    EXPECT_EQ(rx, (std::array<std::uint8_t, 5>{}));
    EXPECT_NEAR(dac8554_volts(0x7F7D), 2.5, 0.0001);
}

TEST(SimConfig, NodesFaultsReadbackReplies)
{
    static Config c{};
    ASSERT_TRUE(parse_nodes(c, "/dev/spidev0.0=loopback, /dev/x=ones"));
    EXPECT_EQ(c.node_count, 2u);
    EXPECT_STREQ(c.nodes[1].path.data(), "/dev/x");
    EXPECT_EQ(c.nodes[1].chip, Chip::ones);
    EXPECT_FALSE(parse_nodes(c, "/dev/x=eeprom"));
    EXPECT_FALSE(parse_nodes(c, "/dev/x"));

    ASSERT_TRUE(parse_faults(c, "open=ENOENT,message@3=5,wr_mode"));
    ASSERT_EQ(c.fault_count, 3u);
    EXPECT_EQ(c.faults[0].err, ENOENT);
    EXPECT_EQ(c.faults[0].nth, 0u);
    EXPECT_EQ(c.faults[1].op, Op::message);
    EXPECT_EQ(c.faults[1].nth, 3u);
    EXPECT_EQ(c.faults[1].err, 5);
    EXPECT_EQ(c.faults[2].err, EIO);
    EXPECT_FALSE(parse_faults(c, "read=EIO"));
    EXPECT_FALSE(parse_faults(c, "open@0"));
    EXPECT_FALSE(parse_faults(c, "open=EWHAT"));

    ASSERT_TRUE(parse_readback(c, "mode=3,speed=0x10"));
    EXPECT_EQ(c.readback_mode, 3);
    EXPECT_EQ(c.readback_speed, 16u);
    EXPECT_FALSE(parse_readback(c, "mode=256"));

    ASSERT_TRUE(parse_replies(c, "00:00:8c:1b:c1*3 ff;0102"));
    ASSERT_EQ(c.reply_count, 3u);
    EXPECT_EQ(c.replies[0].length, 5u);
    EXPECT_EQ(c.replies[0].repeat, 3u);
    EXPECT_EQ(c.reply_bytes[c.replies[0].offset + 2], 0x8C);
    EXPECT_EQ(c.replies[2].length, 2u);
    EXPECT_FALSE(parse_replies(c, "0g"));
    EXPECT_FALSE(parse_replies(c, "123"));
}

TEST(SimBoard, AttachKeepsKnownNodesAndClaimsNewOnes)
{
    static Board b{};
    board_reset(b);
    static Config c{};
    ASSERT_TRUE(parse_nodes(c, "/dev/a=dac8554,/dev/b=ads1158"));
    const int a = board_attach(b, c.nodes[0]);
    const int bb = board_attach(b, c.nodes[1]);
    EXPECT_NE(a, bb);
    b.nodes[static_cast<std::size_t>(a)].chip.dac.output[0] = 7;
    EXPECT_EQ(board_attach(b, c.nodes[0]), a);
    EXPECT_EQ(b.nodes[static_cast<std::size_t>(a)].chip.dac.output[0], 7);
    EXPECT_EQ(b.nodes[static_cast<std::size_t>(a)].bits, 8);
}

} // namespace

namespace {

using namespace sim;

// One read frame of the tool through the model: status and result.
std::array<std::uint8_t, 5> read_frame(Ads1158& adc)
{
    const std::array<std::uint8_t, 5> tx{0x80, 0x30, 0, 0, 0};
    std::array<std::uint8_t, 5> rx{};
    ads1158_exchange(adc, tx, rx);
    return rx;
}

TEST(Ads1158Model, ScansTheInputsInTurnWithNewSetOnce)
{
    Ads1158 adc{};
    ads1158_reset(adc);
    adc.value[0x0C] = 7105;
    EXPECT_EQ(read_frame(adc)[2], 0x00); // nothing converted yet
    for (std::uint8_t id = 0x08; id <= 0x17; ++id) {
        const auto rx = read_frame(adc);
        EXPECT_EQ(rx[2], 0x80 | id);
        if (id == 0x0C) {
            EXPECT_EQ(rx[3], 0x1B);
            EXPECT_EQ(rx[4], 0xC1);
        }
    }
    EXPECT_EQ(read_frame(adc)[2], 0x88); // the scan starts over

    // A read without a pulse returns the same result with NEW clear.
    const std::array<std::uint8_t, 4> read_only{0x30, 0, 0, 0};
    std::array<std::uint8_t, 4> rx{};
    ads1158_exchange(adc, read_only, rx);
    EXPECT_EQ(rx[1], 0x89); // converted after the pulse of the frame before
    ads1158_exchange(adc, read_only, rx);
    EXPECT_EQ(rx[1], 0x09);
}

TEST(Ads1158Model, WaitAndScanList)
{
    Ads1158 adc{};
    ads1158_reset(adc);
    adc.wait = 2;
    adc.scan_length = 1;
    adc.scan[0] = 0x17;
    adc.value[0x17] = -1;
    EXPECT_EQ(read_frame(adc)[2], 0x00);
    EXPECT_EQ(read_frame(adc)[2], 0x00);
    EXPECT_EQ(read_frame(adc)[2], 0x00);
    const auto rx = read_frame(adc);
    EXPECT_EQ(rx[2], 0x97);
    EXPECT_EQ(rx[3], 0xFF);
    EXPECT_EQ(rx[4], 0xFF);
}

TEST(Ads1158Model, VoltsToCounts)
{
    EXPECT_EQ(ads1158_counts_from_volts(10.0), 7105);
    EXPECT_EQ(ads1158_counts_from_volts(-10.0), -7579);
    EXPECT_EQ(ads1158_counts_from_volts(100.0), 32767);
    EXPECT_EQ(ads1158_counts_from_volts(-100.0), -32768);
    static Config c{};
    ASSERT_TRUE(parse_adc_inputs(c, "AIN4=10V,AIN0=-5,ain15=3"));
    EXPECT_EQ(c.adc_value[0x0C], 7105);
    EXPECT_EQ(c.adc_value[0x08], -5);
    EXPECT_EQ(c.adc_value[0x17], 3);
    EXPECT_FALSE(parse_adc_inputs(c, "AIN16=1"));
    // Inputs are named; a number is not taken for a pin or a channel ID.
    EXPECT_FALSE(parse_adc_inputs(c, "4=1V"));
    EXPECT_FALSE(parse_adc_inputs(c, "0x18=3"));
    EXPECT_FALSE(parse_adc_inputs(c, "AIN1=40000"));
    ASSERT_TRUE(parse_adc_scan(c, "AIN4,AIN0"));
    EXPECT_EQ(c.adc_scan, 0x1100u) << "MUXSG0 bits 0 and 4";
}

} // namespace

namespace {

using namespace sim;

TEST(ChipWiring, OutputCodeToInputCountsRoundsTheBoardsScale)
{
    // Every code against the exact rational formula in 64-bit arithmetic
    // and against the analogue chain it stands for, 5.02 V full scale read
    // at 710.5 counts per volt, rounded.
    for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
        const auto expected = static_cast<std::int64_t>((std::uint64_t{code} * 356671 + 3276800) / 6553600);
        ASSERT_EQ(wire_counts(static_cast<std::uint16_t>(code)), expected) << code;
        ASSERT_NEAR(wire_counts(static_cast<std::uint16_t>(code)), code * 5.02 / 65536 * 710.5, 0.5) << code;
    }
    EXPECT_EQ(wire_counts(0), 0);
    EXPECT_EQ(wire_counts(0x7F7D), 1776); // dacset 2 2.5 reads back as 2.50 V
    EXPECT_EQ(wire_counts(0xFFFF), 3567);
}

TEST(ChipWiring, WiredInputsConvertTheirOutputsCode)
{
    Dac8554 dac{};
    Ads1158 adc{};
    ads1158_reset(adc);
    adc.scan_length = 5;
    adc.scan[0] = 0x0A; // AIN2, driven by A
    adc.scan[1] = 0x17; // AIN15, driven by C
    adc.scan[2] = 0x0B; // AIN3, not wired
    adc.scan[3] = 0x0D; // AIN5, driven by A too
    adc.scan[4] = 0x0A;
    adc.value[0x0A] = 123;
    adc.value[0x0B] = 456;
    adc.value[0x0C] = 789;
    const std::array<std::uint16_t, 4> codes{0x7F7D, 0xFFFF, 100, 200};
    std::ranges::copy(codes, std::begin(dac.output));
    Wiring wiring{};
    wiring[2] = 'A';
    wiring[5] = 'A';
    wiring[15] = 'C';
    wiring[4] = 'E'; // names no output: not wired
    const std::array<std::uint8_t, 5> tx{0x80, 0x30, 0, 0, 0};
    std::array<std::uint8_t, 5> rx{};
    const auto frame = [&] {
        ads1158_exchange_wired(adc, dac, wiring, tx, rx);
        return static_cast<std::int16_t>(rx[3] << 8 | rx[4]);
    };
    frame(); // starts the first conversion
    EXPECT_EQ(frame(), 1776); // A: dacset 2 2.5 reads back as 2.50 V
    EXPECT_EQ(rx[2], 0x8A);
    EXPECT_EQ(frame(), wire_counts(100));
    EXPECT_EQ(frame(), 456);
    EXPECT_EQ(frame(), 1776); // one output drives two inputs
    EXPECT_EQ(rx[2], 0x8D);
    dac.output[0] = 0; // the output moves between conversions
    EXPECT_EQ(frame(), 0);
    EXPECT_EQ(adc.value[0x0A], 123); // the input's own value is kept
    EXPECT_EQ(ads1158_input_counts(adc, &dac, wiring, 0x0C), 789);
    EXPECT_EQ(ads1158_input_counts(adc, &dac, wiring, 0x17), wire_counts(100));
    EXPECT_EQ(ads1158_input_counts(adc, nullptr, wiring, 0x17), 0); // no DAC: the input's own value
    EXPECT_TRUE(wiring_any(wiring));
    EXPECT_FALSE(wiring_any(Wiring{}));

    // Without wiring the same scan converts the inputs' own values.
    ads1158_exchange(adc, tx, rx);
    EXPECT_EQ(static_cast<std::int16_t>(rx[3] << 8 | rx[4]), 123);
}

// Whatever a state file or a configuration left in the model, a frame
// neither faults nor reads outside the tables.
TEST(Ads1158Model, AnyStateAnswersAFrame)
{
    struct Case {
        std::uint8_t scan_length;
        std::uint8_t scan_position;
        std::uint8_t id;
        std::uint8_t status; // after the conversion, 0 when none happens
    };
    const std::array<Case, 5> cases{{
        {0, 0, 0x08, 0x00}, // empty scan: no conversion starts or completes
        {1, 7, 0x09, 0x89}, // position past the list: starts over
        {200, 0, 0x0A, 0x8A}, // length past the table: the whole table
        {1, 0, 0xEB, 0x8B}, // ID past 31: its low five bits
        {1, 255, 0x17, 0x97},
    }};
    for (const Case& c : cases) {
        Ads1158 adc{};
        ads1158_reset(adc);
        std::ranges::fill(adc.scan, c.id);
        adc.scan_length = c.scan_length;
        adc.scan_position = c.scan_position;
        adc.converting = 1; // even with a conversion left running
        adc.value[c.id & 0x1F] = 0x1234;
        const auto rx = read_frame(adc);
        EXPECT_EQ(rx[2], c.status) << int{c.scan_length};
        if (c.status != 0) {
            EXPECT_EQ(rx[3] << 8 | rx[4], 0x1234);
        }
        EXPECT_LT(adc.scan_position, std::max<int>(1, std::min<int>(c.scan_length, 32)));
    }
}

// The wire clock both simulators keep: whole words times their bits at the
// speed, rounded up, a trailing part word not clocked, the word delay
// between two words; what the SPI core waits after a transfer.
TEST(ChipWireClock, WordsBitsSpeedAndDelays)
{
    struct Case {
        std::uint32_t len, bits, speed, word_delay_ns;
        std::uint64_t ns;
    };
    const Case cases[] = {
        {4096, 8, 1000000, 0, 32768000}, // 32768 clocks
        {4096, 16, 1000000, 0, 32768000}, // 2048 words of 16
        {4096, 24, 1000000, 0, 24576000}, // 1024 words of 24: 4 bytes each in memory
        {4096, 32, 1000000, 0, 32768000}, {5, 8, 3000000, 0, 13334}, // 40 clocks: 13333.3 ns, up
        {6, 32, 1000000, 0, 32000}, // one whole word; the part word is not clocked
        {3, 16, 1000000, 0, 16000}, {3, 32, 1000000, 0, 0},
        {4, 8, 1000000, 5000, 47000}, // three word delays between four words
        {1, 8, 1000000, 5000, 8000}, // none after the last
        {4096, 8, 0, 0, 0}, // no speed: no time
        {65536, 8, 10000, 0, 52428800000ULL}, // past 2^32 ns
        {0xFFFFFFFFU, 32, 10000, 0, 3435973833600000ULL}, // past 2^64 clock-ns, exact
        {0xFFFFFFFFU, 8, 0xFFFFFFFFU, 255000, 1095224659970000ULL}, // 8 s and 2^32 - 2 word delays
    };
    for (const Case& c : cases)
        EXPECT_EQ(simchip_wire_ns(c.len, c.bits, c.speed, c.word_delay_ns), c.ns)
            << c.len << " bytes, " << c.bits << " bits, " << c.speed << " Hz";
    EXPECT_EQ(simchip_after_transfer_ns(0, 0), 0u);
    EXPECT_EQ(simchip_after_transfer_ns(0, 1), 10000u);
    EXPECT_EQ(simchip_after_transfer_ns(65535000, 1), 65545000u);
}

TEST(ChipModels, ExchangeInPlaceAndUnevenBuffers)
{
    // A frame whose reply overwrites its own command bytes: as two buffers.
    Ads1158 a{};
    Ads1158 b{};
    ads1158_reset(a);
    ads1158_reset(b);
    a.value[0x08] = b.value[0x08] = -2;
    for (int frame = 0; frame < 2; ++frame) {
        std::array<std::uint8_t, 5> buf{0x80, 0x30, 0, 0, 0};
        const std::array<std::uint8_t, 5> tx{0x80, 0x30, 0, 0, 0};
        std::array<std::uint8_t, 5> rx{};
        ads1158_exchange(a, buf, buf);
        ads1158_exchange(b, tx, rx);
        EXPECT_EQ(buf, rx);
    }
    EXPECT_EQ(a.status, b.status);

    // Reply cut short by a short receive buffer: the chip clocked its data
    // out all the same (it cannot see what the host keeps), so NEW is shown.
    Ads1158 c{};
    ads1158_reset(c);
    c.status = 0x88;
    std::array<std::uint8_t, 1> one{0xAA};
    const std::array<std::uint8_t, 5> read{0x30, 0, 0, 0, 0};
    ads1158_exchange(c, read, one);
    EXPECT_EQ(c.status, 0x08);
    EXPECT_EQ(one[0], 0);
    // A frame that ends with the read command clocks nothing out: NEW stays.
    c.status = 0x88;
    ads1158_exchange(c, std::span{read}.first(1), one);
    EXPECT_EQ(c.status, 0x88);

    Dac8554 dac{};
    std::array<std::uint8_t, 3> frame{0x12, 0xAB, 0xCD};
    dac8554_exchange(dac, frame, frame);
    EXPECT_EQ(dac.output[1], 0xABCD);
    EXPECT_EQ(frame, (std::array<std::uint8_t, 3>{}));
}

} // namespace

namespace {

// The one grammar of the scan list and the wires (grammar.h). Each text
// goes through the C parser the kernel module's sysfs files use and through
// the launcher's settings parser (--scan, --wire), which must agree; a text
// taken reads back (what the module's files show) in a form taken again as
// the same value.
struct TextCase {
    std::string_view text;
    const char* shown; // the form reading shows; nullptr: refused
};

using namespace std::string_view_literals;

std::uint32_t size32(std::string_view text) { return static_cast<std::uint32_t>(text.size()); }

// The scan setting of both simulators takes a list in that grammar as the
// set of channels the multiplexer registers select, and the chip converts
// them lowest channel ID first: `converted` is the scan list the chip then
// has (what the module's adc/scan shows), nullptr where the setting refuses
// a list the grammar takes (an ID no register bit selects).
struct ScanCase {
    std::string_view text;
    const char* shown; // the grammar's form; nullptr: refused
    const char* converted;
};

TEST(ChipModelText, ScanLists)
{
    const ScanCase cases[] = {
        {"8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23\n", "8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23",
            "8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23"},
        {"23", "23", "23"},
        {"0", "0", "0"},
        {"AIN0,AIN1", "8 9", "8 9"},
        {"AIN4,AIN5\n", "12 13", "12 13"},
        {"AIN15 0,29", "23 0 29", "0 23 29"},
        {"AIN3,AIN1,24", "11 9 24", "9 11 24"},
        {"29 28 27 26 24 7 0", "29 28 27 26 24 7 0", "0 7 24 26 27 28 29"},
        {"AIN10", "18", "18"},
        {"9,9", "9 9", "9"},
        {"AIN15 0,31", "23 0 31", nullptr},
        {"25", "25", nullptr},
        {"8,30", "8 30", nullptr},
        {"", nullptr, nullptr},
        {"\n", nullptr, nullptr},
        {"8\n\n", nullptr, nullptr},
        {"8\r\n", nullptr, nullptr},
        {" 8", nullptr, nullptr},
        {"8 ", nullptr, nullptr},
        {"8,", nullptr, nullptr},
        {",8", nullptr, nullptr},
        {"8  9", nullptr, nullptr},
        {"8, 9", nullptr, nullptr},
        {"AIN4, AIN0", nullptr, nullptr},
        {"8,,9", nullptr, nullptr},
        {"8\t9", nullptr, nullptr},
        {"8;9", nullptr, nullptr},
        {"08", nullptr, nullptr},
        {"031", nullptr, nullptr},
        {"32", nullptr, nullptr},
        {"100", nullptr, nullptr},
        {"-1", nullptr, nullptr},
        {"+8", nullptr, nullptr},
        {"0x08", nullptr, nullptr},
        {"AIN16", nullptr, nullptr},
        {"AIN01", nullptr, nullptr},
        {"AIN", nullptr, nullptr},
        {"AIN-1", nullptr, nullptr},
        {"ain0", nullptr, nullptr},
        {"AIN0x", nullptr, nullptr},
        {"8\0"sv, nullptr, nullptr},
        {"8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 8", nullptr,
            nullptr},
    };
    for (const ScanCase& c : cases) {
        const std::string text{c.text};
        std::array<std::uint8_t, 32> scan{};
        const std::uint32_t n = simchip_parse_scan(c.text.data(), size32(c.text), scan.data());
        static Config config;
        config = Config{};
        EXPECT_EQ(parse_adc_scan(config, c.text), c.converted != nullptr) << text;
        if (c.shown == nullptr) {
            EXPECT_EQ(n, 0u) << text;
            continue;
        }
        ASSERT_NE(n, 0u) << text;
        std::array<char, SIMCHIP_SCAN_TEXT_SIZE> shown{};
        EXPECT_EQ(simchip_format_scan(scan.data(), n, shown.data()), std::strlen(c.shown));
        EXPECT_STREQ(shown.data(), c.shown) << text;
        std::array<std::uint8_t, 32> again{};
        EXPECT_EQ(simchip_parse_scan(shown.data(), size32(shown.data()), again.data()), n) << shown.data();
        EXPECT_EQ(again, scan) << shown.data();
        if (c.converted == nullptr) {
            EXPECT_NE(std::strstr(config.why.data(), "no multiplexer register selects channel ID"), nullptr) << text;
            continue;
        }
        ASSERT_TRUE(config.adc_scan.has_value()) << text;
        static Ads1158 adc;
        ads1158_reset(adc);
        simchip_ads1158_select_channels(&adc, *config.adc_scan);
        EXPECT_EQ(simchip_ads1158_selected(&adc), *config.adc_scan) << text;
        EXPECT_EQ(
            simchip_format_scan(adc.scan, simchip_ads1158_scan_length(&adc), shown.data()), std::strlen(c.converted));
        EXPECT_STREQ(shown.data(), c.converted) << text;
    }

    // 32 entries in the longest forms fill the list; reading shows the
    // longest text there is.
    std::string names;
    std::string ids;
    for (int i = 0; i < 32; ++i) {
        names += (i != 0 ? "," : "") + std::string("AIN") + std::to_string(10 + i % 6);
        ids += (i != 0 ? " " : "") + std::to_string(31 - i % 22);
    }
    std::array<std::uint8_t, 32> scan{};
    ASSERT_EQ(simchip_parse_scan(names.data(), size32(names), scan.data()), 32u);
    EXPECT_EQ(scan[31], 8 + 10 + 31 % 6);
    ASSERT_EQ(simchip_parse_scan(ids.data(), size32(ids), scan.data()), 32u);
    std::array<char, SIMCHIP_SCAN_TEXT_SIZE> shown{};
    EXPECT_EQ(simchip_format_scan(scan.data(), 32, shown.data()), ids.size());
    EXPECT_EQ(ids.size() + 1, shown.size()) << "the largest text fills the buffer exactly";
    EXPECT_EQ(shown.data(), ids);
}

// The board around the ADS1158 in the grammar both simulators take: the
// supply and reference as whole mV in their ranges, the die temperature in
// degC with up to two decimals, read back with two.
TEST(ChipModelText, BoardReadings)
{
    struct TemperatureCase {
        std::string_view text;
        const char* shown; // nullptr: refused
    };
    const TemperatureCase temperatures[] = {
        {"25", "25.00"},
        {"25.00\n", "25.00"},
        {"-40", "-40.00"},
        {"125", "125.00"},
        {"37.5", "37.50"},
        {"-0.05", "-0.05"},
        {"0", "0.00"},
        {"0.00", "0.00"},
        {"-12.75", "-12.75"},
        {"125.01", nullptr},
        {"-40.01", nullptr},
        {"-0", nullptr},
        {"-0.00", nullptr},
        {"+25", nullptr},
        {"025", nullptr},
        {"25.", nullptr},
        {".5", nullptr},
        {"25.125", nullptr},
        {"25,5", nullptr},
        {"25 ", nullptr},
        {" 25", nullptr},
        {"25C", nullptr},
        {"1e1", nullptr},
        {"", nullptr},
        {"-", nullptr},
        {"99999999999", nullptr},
    };
    for (const TemperatureCase& c : temperatures) {
        const std::string text{c.text};
        std::int32_t centi = 0;
        const int taken = simchip_parse_temperature(c.text.data(), size32(c.text), SIMCHIP_ADS1158_TEMPERATURE_MIN_CC,
            SIMCHIP_ADS1158_TEMPERATURE_MAX_CC, &centi);
        static Config config;
        config = Config{};
        EXPECT_EQ(parse_adc_temperature(config, c.text), c.shown != nullptr) << text;
        EXPECT_EQ(taken != 0, c.shown != nullptr) << text;
        if (c.shown == nullptr) {
            EXPECT_NE(std::strstr(config.why.data(), "-40 to 125"), nullptr) << text;
            continue;
        }
        EXPECT_EQ(config.adc_temperature_cc, centi) << text;
        std::array<char, SIMCHIP_TEMPERATURE_TEXT_SIZE> shown{};
        EXPECT_EQ(simchip_format_temperature(centi, shown.data()), std::strlen(c.shown)) << text;
        EXPECT_STREQ(shown.data(), c.shown) << text;
    }
    std::array<char, SIMCHIP_TEMPERATURE_TEXT_SIZE> widest{};
    simchip_format_temperature(-2147483647 - 1, widest.data());
    EXPECT_STREQ(widest.data(), "-21474836.48") << "any stored value fits the text";

    static Config config;
    config = Config{};
    for (const char* bad : {"-1", "5501", "4.2", "04200", "4200mV", ""})
        EXPECT_FALSE(parse_adc_supply(config, bad)) << bad;
    EXPECT_FALSE(config.adc_supply_mv.has_value());
    EXPECT_NE(std::strstr(config.why.data(), "0 to 5500"), nullptr) << config.why.data();
    ASSERT_TRUE(parse_adc_supply(config, "0"));
    ASSERT_TRUE(parse_adc_supply(config, "5500\n"));
    EXPECT_EQ(config.adc_supply_mv, 5500);
    for (const char* bad : {"499", "5501", "0", "4096.0", "-4096"})
        EXPECT_FALSE(parse_adc_reference(config, bad)) << bad;
    EXPECT_NE(std::strstr(config.why.data(), "500 to 5500"), nullptr) << config.why.data();
    ASSERT_TRUE(parse_adc_reference(config, "500"));
    ASSERT_TRUE(parse_adc_reference(config, "2500"));
    EXPECT_EQ(config.adc_reference_mv, 2500);
}

// The registers as --show and the module's adc/registers give them: what a
// register read returns, by name.
TEST(ChipModelText, Registers)
{
    static Ads1158 adc;
    ads1158_reset(adc);
    std::array<char, SIMCHIP_ADS1158_REGISTERS_TEXT_SIZE> text{};
    const std::string reset = "CONFIG0=0x0A CONFIG1=0x83 MUXSCH=0x00 MUXDIF=0x00 MUXSG0=0xFF MUXSG1=0xFF SYSRED=0x00 "
                              "GPIOC=0xFF GPIOD=0x00 ID=0x9B";
    EXPECT_EQ(simchip_ads1158_format_registers(&adc, text.data()), reset.size());
    EXPECT_EQ(text.data(), reset);
    // Written bits that read as 0 show as 0; GPIOD shows only output pins.
    for (std::uint32_t reg = 0; reg < SIMCHIP_ADS1158_KEPT_REGISTERS; ++reg)
        simchip_ads1158_write_register(&adc, reg, 0xFF);
    simchip_ads1158_write_register(&adc, SIMCHIP_ADS1158_GPIOC, 0x0F);
    simchip_ads1158_format_registers(&adc, text.data());
    EXPECT_STREQ(text.data(),
        "CONFIG0=0x7E CONFIG1=0xFF MUXSCH=0xFF MUXDIF=0xFF MUXSG0=0xFF MUXSG1=0xFF SYSRED=0x3D "
        "GPIOC=0x0F GPIOD=0xF0 ID=0x9B");
    EXPECT_LT(std::strlen(text.data()), text.size());
}

// The board's readings reach the status byte and the internal channels
// through the scan the settings' registers make: OFFSET, VCC, TEMP, GAIN,
// REF in that order, SUPPLY with a supply below 4.3 V.
TEST(Ads1158Model, BoardReadingsThroughTheScan)
{
    static Config config;
    config = Config{};
    ASSERT_TRUE(parse_adc_scan(config, "29,28,27,26,24"));
    ASSERT_TRUE(parse_adc_supply(config, "4200"));
    ASSERT_TRUE(parse_adc_reference(config, "2500"));
    ASSERT_TRUE(parse_adc_temperature(config, "-12.5"));
    ASSERT_TRUE(parse_nodes(config, default_nodes));
    static BoardImage board;
    board_reset(board);
    ASSERT_TRUE(board_setup(board, config, 1));
    Ads1158& adc = board.nodes[1].chip.adc;
    ASSERT_EQ(board.nodes[1].chip.chip, Chip::ads1158);
    struct Expect {
        std::uint8_t id;
        std::int16_t code;
    };
    // TEMP: 168000 uV - 3750 cC x 5.63 uV/cC = 146887 uV against 2.5 V.
    const Expect expected[] = {{0x18, 0}, {0x1A, 0}, {0x1B, 1805}, {0x1C, 0x7800}, {0x1D, 7680}, {0x18, 0}};
    for (const Expect& e : expected) {
        const std::array<std::uint8_t, 1> pulse{SIMCHIP_ADS1158_PULSE_CONVERT};
        std::array<std::uint8_t, 1> none{};
        ads1158_exchange(adc, pulse, none);
        const std::array<std::uint8_t, 4> read{SIMCHIP_ADS1158_READ_REGISTER_FORMAT, 0, 0, 0};
        std::array<std::uint8_t, 4> rx{};
        ads1158_exchange(adc, read, rx);
        EXPECT_EQ(rx[1], SIMCHIP_ADS1158_STATUS_NEW | SIMCHIP_ADS1158_STATUS_SUPPLY | e.id) << int{e.id};
        EXPECT_EQ(static_cast<std::int16_t>(rx[2] << 8 | rx[3]), e.code) << int{e.id};
    }
}

TEST(ChipModelText, Wires)
{
    const TextCase cases[] = {
        {"A=AIN0,B=AIN5\n", "A=AIN0,B=AIN5"},
        {"D=AIN15", "D=AIN15"},
        {"C=AIN3,A=AIN1,B=AIN2,D=AIN0", "A=AIN1,B=AIN2,C=AIN3,D=AIN0"},
        {"A=AIN0,A=AIN1", "A=AIN0,A=AIN1"},
        {"B=AIN9,A=AIN7,B=AIN2,A=AIN12", "A=AIN7,A=AIN12,B=AIN2,B=AIN9"},
        {"", ""},
        {"\n", ""},
        {"A=AIN16", nullptr},
        {"A=AIN100", nullptr},
        {"A=AIN01", nullptr},
        {"A=AIN001", nullptr},
        {"A=AIN+1", nullptr},
        {"A=AIN-1", nullptr},
        {"A=AIN", nullptr},
        {"A=8", nullptr},
        {"A=0x8", nullptr},
        {"E=AIN0", nullptr},
        {"a=AIN0", nullptr},
        {"A=ain0", nullptr},
        {"A=AIN0,", nullptr},
        {",A=AIN0", nullptr},
        {"A=AIN0,,B=AIN1", nullptr},
        {" A=AIN0", nullptr},
        {"A=AIN0 ", nullptr},
        {"A = AIN0", nullptr},
        {"A=AIN0, B=AIN1", nullptr},
        {"A=AIN0 B=AIN1", nullptr},
        {"A=AIN0\n\n", nullptr},
        {"A=AIN0\0"sv, nullptr},
        {"A=AIN4,B=AIN4", nullptr}, // an input driven by two outputs
        {"A=AIN4,A=AIN4", nullptr}, // an input named twice
        {"AB=AIN0", nullptr},
    };
    for (const TextCase& c : cases) {
        const std::string text{c.text};
        Wiring source{};
        const int ok = simchip_parse_wires(c.text.data(), size32(c.text), source.data());
        static Config config;
        config = Config{};
        EXPECT_EQ(parse_wires(config, c.text), ok != 0) << text;
        if (c.shown == nullptr) {
            EXPECT_EQ(ok, 0) << text;
            EXPECT_EQ(config.wiring, Wiring{}) << text;
            continue;
        }
        ASSERT_NE(ok, 0) << text;
        EXPECT_EQ(config.wiring, source) << text;
        std::array<char, SIMCHIP_WIRES_TEXT_SIZE> shown{};
        EXPECT_EQ(simchip_format_wires(source.data(), shown.data()), std::strlen(c.shown));
        EXPECT_STREQ(shown.data(), c.shown) << text;
        Wiring again{};
        EXPECT_NE(simchip_parse_wires(shown.data(), size32(shown.data()), again.data()), 0) << shown.data();
        EXPECT_EQ(again, source) << shown.data();
    }

    // Every input wired: the longest text reading shows.
    Wiring all{};
    for (std::size_t input = 0; input < all.size(); ++input)
        all[input] = static_cast<std::uint8_t>('A' + input % 4);
    std::array<char, SIMCHIP_WIRES_TEXT_SIZE> shown{};
    const std::uint32_t n = simchip_format_wires(all.data(), shown.data());
    EXPECT_LT(n, shown.size());
    EXPECT_EQ(std::string_view(shown.data(), 31), "A=AIN0,A=AIN4,A=AIN8,A=AIN12,B=");
    Wiring again{};
    ASSERT_NE(simchip_parse_wires(shown.data(), n, again.data()), 0);
    EXPECT_EQ(again, all);
    // Values a state could hold that name no output read as unwired.
    Wiring odd{};
    odd[3] = 'E';
    odd[4] = 0xFF;
    EXPECT_EQ(simchip_format_wires(odd.data(), shown.data()), 0u);
    EXPECT_FALSE(wiring_any(odd));
}

// Single numbers of the module's files (adc/ainN, adc/wait) in the same
// grammar.
TEST(ChipModelText, Numbers)
{
    struct Case {
        std::string_view text;
        std::int64_t min;
        std::int64_t max;
        std::optional<std::int64_t> value; // nullopt: refused
    };
    constexpr std::int64_t s16_min = -32768;
    constexpr std::int64_t s16_max = 32767;
    constexpr std::int64_t u32_max = 4294967295;
    const Case cases[] = {
        {"5", s16_min, s16_max, 5},
        {"5\n", s16_min, s16_max, 5},
        {"-32768\n", s16_min, s16_max, -32768},
        {"32767", s16_min, s16_max, 32767},
        {"0", s16_min, s16_max, 0},
        {"4294967295\n", 0, u32_max, u32_max},
        {"0", 0, u32_max, 0},
        {"32768", s16_min, s16_max, std::nullopt},
        {"-32769", s16_min, s16_max, std::nullopt},
        {"-1", 0, u32_max, std::nullopt},
        {"4294967296", 0, u32_max, std::nullopt},
        {"99999999999", 0, u32_max, std::nullopt},
        {"5\0junk"sv, s16_min, s16_max, std::nullopt},
        {"+5", s16_min, s16_max, std::nullopt},
        {"008", s16_min, s16_max, std::nullopt},
        {"-0", s16_min, s16_max, std::nullopt},
        {"-", s16_min, s16_max, std::nullopt},
        {"--5", s16_min, s16_max, std::nullopt},
        {" 5", s16_min, s16_max, std::nullopt},
        {"5 ", s16_min, s16_max, std::nullopt},
        {"5\t", s16_min, s16_max, std::nullopt},
        {"5\n\n", s16_min, s16_max, std::nullopt},
        {"\n", s16_min, s16_max, std::nullopt},
        {"", s16_min, s16_max, std::nullopt},
        {"0x5", s16_min, s16_max, std::nullopt},
        {"5x", s16_min, s16_max, std::nullopt},
    };
    for (const Case& c : cases) {
        std::int64_t value = 12345;
        const int ok = simchip_parse_number(c.text.data(), size32(c.text), c.min, c.max, &value);
        EXPECT_EQ(ok != 0, c.value.has_value()) << std::string(c.text);
        if (c.value) {
            EXPECT_EQ(value, *c.value) << std::string(c.text);
        }
    }
}

} // namespace
