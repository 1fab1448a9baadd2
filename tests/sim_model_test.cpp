// The simulator's chip models and configuration, driven directly.
#include "board.hpp"
#include "chips.hpp"
#include "config.hpp"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

using namespace sim;

std::uint32_t word(unsigned load, unsigned channel, bool pd, std::uint16_t data, unsigned address = 0)
{
    return address << 22 | load << 20 | channel << 17 | (pd ? 1u : 0u) << 16 | data;
}

TEST(Dac8554Model, LoadControlModes)
{
    Dac8554 dac{};
    dac_write(dac, word(0, 1, false, 0x1111)); // buffer B only
    EXPECT_EQ(dac.buffer[1], 0x1111);
    EXPECT_EQ(dac.output[1], 0);
    dac_write(dac, word(1, 2, false, 0x2222)); // store and update C
    EXPECT_EQ(dac.output[2], 0x2222);
    EXPECT_EQ(dac.output[1], 0);
    dac_write(dac, word(2, 0, false, 0x3333)); // store A, update all
    EXPECT_EQ(dac.output, (std::array<std::uint16_t, 4>{0x3333, 0x1111, 0x2222, 0}));
    dac_write(dac, word(3, 0, false, 0x4444)); // broadcast
    EXPECT_EQ(dac.output, (std::array<std::uint16_t, 4>{0x4444, 0x4444, 0x4444, 0x4444}));
    dac_write(dac, word(2, 3, false, 0x5555, 1)); // another chip's address
    EXPECT_EQ(dac.output[3], 0x4444);
    dac_write(dac, word(1, 3, true, 0x0001));
    EXPECT_EQ(dac.powered_down[3], 1);
    EXPECT_EQ(dac.words, 6u);
}

TEST(Dac8554Model, TransferLengths)
{
    Dac8554 dac{};
    std::array<std::uint8_t, 5> rx{};
    rx.fill(0xAA);
    const std::array<std::uint8_t, 5> tx{0x22, 0x7F, 0x7D, 0xFF, 0xFF};
    dac_exchange(dac, std::span{tx.data(), 2}, std::span{rx.data(), 2});
    EXPECT_EQ(dac.words, 0u); // too short: nothing
    dac_exchange(dac, tx, rx); // bytes after the third ignored
    EXPECT_EQ(dac.output[1], 0x7F7D);
    EXPECT_EQ(rx, (std::array<std::uint8_t, 5>{}));
    EXPECT_NEAR(dac_volts(0x7F7D), 2.5, 0.0001);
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
    adc_exchange(adc, tx, rx);
    return rx;
}

TEST(Ads1158Model, ScansTheInputsInTurnWithNewSetOnce)
{
    Ads1158 adc{};
    adc_reset(adc);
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
    adc_exchange(adc, read_only, rx);
    EXPECT_EQ(rx[1], 0x89); // converted after the pulse of the frame before
    adc_exchange(adc, read_only, rx);
    EXPECT_EQ(rx[1], 0x09);
}

TEST(Ads1158Model, WaitAndScanList)
{
    Ads1158 adc{};
    adc_reset(adc);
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
    EXPECT_EQ(adc_counts_from_volts(10.0), 7105);
    EXPECT_EQ(adc_counts_from_volts(-10.0), -7579);
    EXPECT_EQ(adc_counts_from_volts(100.0), 32767);
    EXPECT_EQ(adc_counts_from_volts(-100.0), -32768);
    static Config c{};
    ASSERT_TRUE(parse_adc_inputs(c, "AIN4=10V,AIN0=-5,0x18=3"));
    EXPECT_EQ(c.adc_value[0x0C], 7105);
    EXPECT_EQ(c.adc_value[0x08], -5);
    EXPECT_EQ(c.adc_value[0x18], 3);
    EXPECT_FALSE(parse_adc_inputs(c, "AIN16=1"));
    EXPECT_FALSE(parse_adc_inputs(c, "AIN1=40000"));
    ASSERT_TRUE(parse_adc_scan(c, "AIN4, AIN0"));
    EXPECT_EQ(c.adc_scan_length, 2u);
    EXPECT_EQ(c.adc_scan[0], 0x0C);
}

} // namespace
