// SPDX-License-Identifier: MIT
// The chips' trace (trace.h): frames clocked into the models and the
// lines they tell, the same text the kernel module keeps in debugfs.
#include "chips.hpp"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace sim;

void collect(void* ctx, const char* text, std::uint32_t len)
{
    static_cast<std::vector<std::string>*>(ctx)->emplace_back(text, len);
}

using Frame = std::vector<std::uint8_t>;

struct Case {
    const char* what;
    Chip chip;
    std::uint32_t mode; // spi_mode(bits) or chip_own_edge
    std::vector<Frame> frames; // each its own frame: select, one transfer, deselect
    std::vector<std::string> lines;
};

// AIN4 converts to 0x1BC1 in every case; the state goes on from frame to frame.
void run(const Case& c, const Trace* trace, ChipState& state)
{
    chip_reset(state, c.chip);
    state.adc.value[ads1158_first_single_ended_id + 4] = 0x1BC1;
    const Wiring wiring{};
    for (const Frame& f : c.frames) {
        Frame rx(f.size());
        chip_select(state, true, trace);
        chip_transfer(state, nullptr, wiring, f, rx, 8, c.mode, trace);
        chip_select(state, false, trace);
    }
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> table{
        {"DAC: store and update one channel", Chip::dac8554, chip_own_edge, {{0x12, 0x80, 0x00}},
            {"DAC B <- 0x8000, update B"}},
        {"DAC: the buffer only, then update all", Chip::dac8554, chip_own_edge,
            {{0x02, 0x12, 0x34}, {0x24, 0x00, 0x01}}, {"DAC B <- 0x1234, buffer only", "DAC C <- 0x0001, update all"}},
        {"DAC: the broadcasts", Chip::dac8554, chip_own_edge, {{0x34, 0xAB, 0xCD}, {0x30, 0xAB, 0xCD}},
            {"DAC all <- 0xABCD, update all", "DAC update all from buffers"}},
        {"DAC: power-down words", Chip::dac8554, chip_own_edge,
            {{0x13, 0x40, 0x00}, {0x11, 0x80, 0x00}, {0x05, 0xC0, 0x00}, {0x17, 0x00, 0x00}},
            {"DAC B <- power-down 1k, update B", "DAC A <- power-down 100k, update A",
                "DAC C <- power-down hi-z, buffer only", "DAC D <- power-down hi-z, update D"}},
        {"DAC: a word for another address", Chip::dac8554, chip_own_edge, {{0xD2, 0x80, 0x00}},
            {"DAC B <- 0x8000, update B, address 3: ignored"}},
        {"DAC: a short frame, bytes past the word", Chip::dac8554, chip_own_edge,
            {{0x12, 0x80}, {0x10, 0xFF, 0xFF, 0x12, 0x34}},
            {"DAC frame ended after 16 bits: ignored", "DAC A <- 0xFFFF, update A"}},
        // Mode 3: the DAC8554 takes every bit one clock late, the word shifted right.
        {"DAC: SPI mode 3", Chip::dac8554, spi_mode(3), {{0x12, 0x80, 0x00}}, {"DAC A <- power-down 1k, buffer only"}},
        {"ADS: register reads", Chip::ads1158, chip_own_edge,
            {{0x40, 0x00}, {0x50, 0x00, 0x00}, {0x49, 0x00}, {0x4B, 0x00}},
            {"ADS RREG CONFIG0 -> 0x0A", "ADS RREG CONFIG0 -> 0x0A", "ADS RREG CONFIG1 -> 0x83", "ADS RREG ID -> 0x9B",
                "ADS RREG 0x0B -> 0x00"}},
        {"ADS: register writes, several commands in a frame", Chip::ads1158, chip_own_edge,
            {{0x64, 0x30, 0x46, 0x00, 0xC0, 0x44, 0x00}},
            {"ADS WREG MUXSG0 <- 0x30", "ADS RREG SYSRED -> 0x00", "ADS RESET", "ADS RREG MUXSG0 -> 0xFF"}},
        {"ADS: read direct, again, then the register format", Chip::ads1158, chip_own_edge,
            {{0x74, 0x10, 0x00}, {0x80}, {0x00, 0x00, 0x00}, {0x00, 0x00, 0x00}, {0x30, 0x00, 0x00, 0x00}},
            {"ADS WREG MUXSG0 <- 0x10", "ADS WREG MUXSG1 <- 0x00", "ADS pulse convert", "ADS read: AIN4 NEW 0x1BC1",
                "ADS read: read before, zeros", "ADS read command: AIN4 0x1BC1"}},
        {"ADS: the status byte alone, and read direct without it", Chip::ads1158, chip_own_edge,
            {{0x80}, {0x20, 0x00}, {0x60, 0x00, 0x80}, {0xE0, 0x00, 0x00}},
            {"ADS pulse convert", "ADS read command: AIN0 NEW (status only)", "ADS WREG CONFIG0 <- 0x00",
                "ADS pulse convert", "ADS read: AIN1 NEW 0x0000, no status byte"}},
        {"ADS: pulses that start nothing", Chip::ads1158, chip_own_edge, {{0x80, 0x80}, {0x64, 0x00, 0x65, 0x00, 0x80}},
            {"ADS pulse convert", "ADS pulse convert: ignored, converting", "ADS WREG MUXSG0 <- 0x00",
                "ADS WREG MUXSG1 <- 0x00", "ADS pulse convert: ignored, nothing to scan"}},
        {"ADS: reserved and misplaced codes", Chip::ads1158, chip_own_edge, {{0xA0, 0xC0, 0x00, 0x40}},
            {"ADS 0xA0: reserved, no effect", "ADS RESET", "ADS 0x00: ignored until CS rises"}},
        {"ADS: CS rising before a command's data", Chip::ads1158, chip_own_edge, {{0x40}, {0x30}, {0x7A}},
            {"ADS RREG CONFIG0: CS rose before the data", "ADS read command: CS rose before the data",
                "ADS WREG 0x0A: CS rose before the data"}},
        // Mode 1: the ADS1158 takes every bit one clock late; RREG CONFIG0
        // arrives as a status read, WREG MUXSG0 as a channel data read.
        {"ADS: SPI mode 1", Chip::ads1158, spi_mode(1), {{0x40, 0x00}, {0x64, 0x30}},
            {"ADS read command: DIFF0 (status only)", "ADS read command: DIFF0 0x0000"}},
        {"nothing on the bus tells nothing", Chip::loopback, chip_own_edge, {{0x12, 0x80, 0x00}}, {}},
    };
    return table;
}

TEST(ChipTrace, FramesTellWhatTheChipUnderstood)
{
    for (const Case& c : cases()) {
        std::vector<std::string> lines;
        const Trace trace{collect, &lines, 0};
        ChipState state{};
        run(c, &trace, state);
        EXPECT_EQ(lines, c.lines) << c.what;
    }
}

// The trace only tells: the chips end in the same state, byte for byte,
// with and without it, and answer the same.
TEST(ChipTrace, TracingChangesNothing)
{
    for (const Case& c : cases()) {
        std::vector<std::string> lines;
        const Trace trace{collect, &lines, 0};
        ChipState traced{};
        ChipState plain{};
        run(c, &trace, traced);
        run(c, nullptr, plain);
        EXPECT_EQ(std::memcmp(&traced, &plain, sizeof traced), 0) << c.what;
    }
}

TEST(ChipTrace, ChannelAndRegisterNames)
{
    const auto channel = [](std::uint32_t id) {
        simchip_text t{};
        simchip_text_ads1158_channel(&t, id);
        return std::string(t.text, t.len);
    };
    const std::array<std::pair<std::uint32_t, const char*>, 13> ids{{{0x00, "DIFF0"}, {0x07, "DIFF7"}, {0x08, "AIN0"},
        {0x17, "AIN15"}, {0x18, "OFFSET"}, {0x19, "0x19"}, {0x1A, "VCC"}, {0x1B, "TEMP"}, {0x1C, "GAIN"}, {0x1D, "REF"},
        {0x1E, "0x1E"}, {0x1F, "0x1F"}, {0x2C, "AIN4"}}};
    for (const auto& [id, name] : ids)
        EXPECT_EQ(channel(id), name) << id;
    const auto reg = [](std::uint32_t r) {
        simchip_text t{};
        simchip_text_ads1158_register(&t, r);
        return std::string(t.text, t.len);
    };
    EXPECT_EQ(reg(SIMCHIP_ADS1158_CONFIG0), "CONFIG0");
    EXPECT_EQ(reg(SIMCHIP_ADS1158_GPIOD), "GPIOD");
    EXPECT_EQ(reg(SIMCHIP_ADS1158_ID), "ID");
    EXPECT_EQ(reg(0x0F), "0x0F");
}

// Flags as the status byte has them, and a line never past its room.
TEST(ChipTrace, DataFlagsAndLineRoom)
{
    simchip_text t{};
    simchip_text_ads1158_data(&t,
        SIMCHIP_ADS1158_STATUS_NEW | SIMCHIP_ADS1158_STATUS_OVF | SIMCHIP_ADS1158_STATUS_SUPPLY | 0x1A,
        static_cast<std::int16_t>(-0x8000), 1);
    EXPECT_EQ(std::string(t.text, t.len), "VCC NEW OVF SUPPLY 0x8000");
    for (int i = 0; i < 40; ++i)
        simchip_text_put(&t, "0123456789");
    EXPECT_EQ(t.len, SIMCHIP_TRACE_LINE_MAX);
}

} // namespace
