// SPDX-License-Identifier: MIT
// The simulator's parts called directly: the settings table and its
// parsers, the board image's checks and its file, the driver's answers,
// the descriptor table, node open files and their marks, path resolution
// and the wires.
#include "board.hpp"
#include "board_file.hpp"
#include "board_format.hpp"
#include "chips.hpp"
#include "config.hpp"
#include "driver.hpp"
#include "event_log.hpp"
#include "fdtable.hpp"
#include "node_files.hpp"
#include "settings.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace sim;

// --- settings ----------------------------------------------------------

std::map<std::string, std::string> environment;
const char* from_map(const char* name)
{
    const auto it = environment.find(name);
    return it == environment.end() ? nullptr : it->second.c_str();
}

TEST(SimSettings, EachSettingOnceWithVariableOptionParserAndHelp)
{
    std::vector<std::string> seen;
    for (const Setting& s : settings()) {
        EXPECT_EQ(std::string(s.variable).rfind("SPIDEV_SIM_", 0), 0u) << s.variable;
        ASSERT_NE(s.option, nullptr) << s.variable;
        EXPECT_EQ(std::string(s.option).rfind("--", 0), 0u) << s.option;
        EXPECT_NE(s.parse, nullptr);
        EXPECT_GT(std::strlen(s.help), 10u);
        EXPECT_EQ(setting_for_option(s.option), &s);
        EXPECT_EQ(setting_for_variable(s.variable), &s);
        seen.emplace_back(s.variable);
        seen.emplace_back(s.option);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    // Names scripts and other tests already use.
    for (const char* name :
        {"SPIDEV_SIM_NODES", "SPIDEV_SIM_STATE", "SPIDEV_SIM_LOG", "SPIDEV_SIM_LOG_MESSAGES", "SPIDEV_SIM_FAIL",
            "SPIDEV_SIM_READBACK", "SPIDEV_SIM_REPLIES", "SPIDEV_SIM_ADC_INPUTS", "SPIDEV_SIM_ADC_SCAN",
            "SPIDEV_SIM_ADC_WAIT", "SPIDEV_SIM_NO_DELAY", "SPIDEV_SIM_WIRES", "SPIDEV_SIM_REALTIME"})
        EXPECT_NE(setting_for_variable(name), nullptr) << name;
    for (const char* option : {"--state", "--node", "--input", "--scan", "--wait", "--replies", "--readback", "--fail",
             "--log", "--wire", "--realtime"})
        EXPECT_NE(setting_for_option(option), nullptr) << option;
}

TEST(SimSettings, BadValuesNameTheSettingAndTheValue)
{
    const std::pair<const char*, const char*> cases[] = {
        {"SPIDEV_SIM_ADC_INPUTS", "AIN4=nanV"},
        {"SPIDEV_SIM_ADC_INPUTS", "AIN4=infV"},
        {"SPIDEV_SIM_ADC_INPUTS", "AIN4=0x-10"},
        {"SPIDEV_SIM_ADC_INPUTS", "AIN4=12abc"},
        {"SPIDEV_SIM_ADC_INPUTS", "AIN4=0x1p3V"},
        {"SPIDEV_SIM_ADC_INPUTS", "AIN16=1"},
        {"SPIDEV_SIM_ADC_SCAN", "AIN1,AIN99"},
        {"SPIDEV_SIM_ADC_SCAN", ","},
        {"SPIDEV_SIM_ADC_WAIT", "-1"},
        {"SPIDEV_SIM_ADC_WAIT", "3 reads"},
        {"SPIDEV_SIM_NO_DELAY", "no"},
        {"SPIDEV_SIM_NO_DELAY", "2"},
        {"SPIDEV_SIM_REALTIME", "yes"},
        {"SPIDEV_SIM_READBACK", "mood=1"},
        {"SPIDEV_SIM_READBACK", "speed=99999999999"},
        {"SPIDEV_SIM_FAIL", "message@0"},
        {"SPIDEV_SIM_FAIL", "open=EWHAT"},
        {"SPIDEV_SIM_FAIL", "open=0x-5"},
        {"SPIDEV_SIM_NODES", "/dev/x=eeprom"},
        {"SPIDEV_SIM_REPLIES", "0g"},
        {"SPIDEV_SIM_WIRES", "E=AIN0"},
        {"SPIDEV_SIM_WIRES", "A=AIN16"},
        {"SPIDEV_SIM_WIRES", "A=AIN0,B=AIN0"},
        {"SPIDEV_SIM_WIRES", "d=ain15"},
        {"SPIDEV_SIM_WIRES", "A=AIN0, B=AIN1"},
        {"SPIDEV_SIM_ADC_SCAN", "AIN1, AIN2"},
        {"SPIDEV_SIM_ADC_SCAN", "0x08"},
        {"SPIDEV_SIM_LOG_MESSAGES", "many"},
    };
    for (const auto& [variable, value] : cases) {
        environment = {{variable, value}};
        static Config config;
        config = Config{};
        const Setting* bad = nullptr;
        std::array<char, 512> why{};
        EXPECT_FALSE(settings_read(config, from_map, bad, why)) << variable << "=" << value;
        ASSERT_NE(bad, nullptr) << variable;
        EXPECT_STREQ(bad->variable, variable);
        EXPECT_NE(std::string(why.data()).find(variable), std::string::npos) << why.data();
        EXPECT_NE(std::string(why.data()).find(value), std::string::npos) << why.data();
    }
}

TEST(SimSettings, GoodValuesAndConflicts)
{
    environment = {{"SPIDEV_SIM_ADC_INPUTS", "AIN4=2.5V,AIN0=-0x10"}, {"SPIDEV_SIM_WIRES", "A=AIN1,D=AIN15,A=AIN2"},
        {"SPIDEV_SIM_NO_DELAY", "1"}, {"SPIDEV_SIM_REALTIME", "0"}, {"SPIDEV_SIM_NODES", ""}};
    static Config config;
    config = Config{};
    const Setting* bad = nullptr;
    std::array<char, 512> why{};
    ASSERT_TRUE(settings_read(config, from_map, bad, why)) << why.data();
    EXPECT_EQ(config.node_count, 2u); // empty: the default nodes
    EXPECT_EQ(config.adc_value[0x08], -16);
    EXPECT_EQ(config.adc_value[0x0C], 1776);
    Wiring wiring{};
    wiring[1] = 'A';
    wiring[2] = 'A';
    wiring[15] = 'D';
    EXPECT_EQ(config.wiring, wiring);
    EXPECT_TRUE(config.no_delay);
    EXPECT_FALSE(config.realtime);

    environment = {{"SPIDEV_SIM_ADC_INPUTS", "AIN1=5"}, {"SPIDEV_SIM_WIRES", "A=AIN0,A=AIN1"}};
    config = Config{};
    EXPECT_FALSE(settings_read(config, from_map, bad, why));
    EXPECT_EQ(bad, nullptr);
    EXPECT_STREQ(why.data(), "AIN1 is both wired (SPIDEV_SIM_WIRES) and given a value (SPIDEV_SIM_ADC_INPUTS)");

    std::array<char*, 3> env{
        const_cast<char*>("SPIDEV_SIM_LIBRARY=x"), const_cast<char*>("SPIDEV_SIM_INPUTS=1"), nullptr};
    EXPECT_STREQ(settings_unknown_variable(env.data()), "SPIDEV_SIM_INPUTS=1");
}

TEST(SimSettings, StrictNumbers)
{
    EXPECT_EQ(parse_integer("0x10"), 16);
    EXPECT_EQ(parse_integer("-0x10"), -16);
    EXPECT_EQ(parse_integer(" 42 "), 42);
    for (const char* text : {"", "-", "0x", "0x-10", "+5", "1.0", "12a", "0x1g", "99999999999999999999", "1 2"})
        EXPECT_FALSE(parse_integer(text)) << text;
    EXPECT_DOUBLE_EQ(*parse_volts("-2.5"), -2.5);
    EXPECT_DOUBLE_EQ(*parse_volts("1e1"), 10.0);
    for (const char* text : {"", "nan", "inf", "-inf", "1e999", "0x1p3", "2.5.1", "2,5"})
        EXPECT_FALSE(parse_volts(text)) << text;
    EXPECT_EQ(parse_bool("0"), false);
    EXPECT_EQ(parse_bool("1"), true);
    for (const char* text : {"", "no", "yes", "2", "01"})
        EXPECT_FALSE(parse_bool(text)) << text;
}

// --- board image and file ----------------------------------------------

BoardImage& fresh_board()
{
    static BoardImage board;
    board_reset(board);
    static Config config;
    config = Config{};
    EXPECT_TRUE(parse_nodes(config, default_nodes));
    EXPECT_TRUE(board_setup(board, config, 1));
    return board;
}

// The bytes of a board file of this version holding `board`.
std::span<const unsigned char> file_of(const BoardImage& board)
{
    static std::vector<unsigned char> bytes;
    bytes.assign(board_format_size(), 0);
    board_file_bytes(board, bytes);
    return bytes;
}

// A file is read by its table's tags, not by this version's layout: fields
// listed in another order, at other places and widths, are found; a field
// the file lacks starts as its chip's reset leaves it; a tag this version
// does not know is skipped; a table that points outside the file is refused.
TEST(SimBoardImage, FieldsAreReadByTheirTags)
{
    BoardImage& board = fresh_board();
    board.nodes[0].transfers = 77;
    board.nodes[1].chip.adc.value[8] = -1234;
    board.nodes[1].chip.adc.supply_mv = 4400;
    board.nodes[1].chip.adc.reference_mv = 2500;
    std::vector<unsigned char> bytes(file_of(board).begin(), file_of(board).end());
    const std::size_t table = board_table_offset() + 32;
    const std::size_t count = board_layout().fields.size();
    const auto entry = [&](std::uint16_t tag) {
        for (std::size_t k = 0; k < count; ++k) {
            std::uint16_t t = 0;
            std::memcpy(&t, &bytes[table + k * 12], 2);
            if (t == tag)
                return table + k * 12;
        }
        ADD_FAILURE() << "no tag " << tag;
        return table;
    };
    // The DAC node's transfer count kept in its 4 low bytes, as an older
    // layout might: element size 4.
    bytes[entry(20) + 4] = 4;
    // The supply field renamed to a tag no version knows (so it is missing);
    // the reference moved onto the supply's bytes.
    const std::size_t supply = entry(71);
    const std::size_t reference = entry(72);
    std::memcpy(&bytes[reference + 8], &bytes[supply + 8], 4);
    std::memcpy(&bytes[supply + 0], "\xF0\xFF", 2);
    // The table's entries in reverse order.
    for (std::size_t k = 0; k < count / 2; ++k)
        std::swap_ranges(bytes.begin() + table + k * 12, bytes.begin() + table + k * 12 + 12,
            bytes.begin() + table + (count - 1 - k) * 12);
    static BoardImage loaded;
    std::array<char, 160> why{};
    ASSERT_TRUE(board_load(bytes, loaded, why)) << why.data();
    EXPECT_EQ(loaded.nodes[0].transfers, 77u);
    EXPECT_EQ(loaded.nodes[0].path, board.nodes[0].path);
    EXPECT_EQ(loaded.nodes[1].chip.adc.value[8], -1234);
    EXPECT_EQ(loaded.nodes[1].chip.adc.reference_mv, 4400); // read where the table said
    EXPECT_EQ(loaded.nodes[1].chip.adc.supply_mv, 5000); // the chip's power-on supply
    EXPECT_EQ(loaded.nodes[1].chip.chip, Chip::ads1158);

    // An entry past its node, a node count past the image: refused.
    std::vector<unsigned char> outside = bytes;
    const std::uint32_t far = 100000;
    std::memcpy(&outside[table + 8], &far, 4);
    EXPECT_FALSE(board_load(outside, loaded, why));
    outside = bytes;
    std::memcpy(&outside[board_table_offset() + 20], &far, 4);
    EXPECT_FALSE(board_load(outside, loaded, why));
}

// A damaged board fails its check. Loaded from a file, a board of this
// version is repaired (what a process killed mid-request leaves must not
// cost the board): a node of a known chip keeps its path and chip, one
// without is freed; a damaged header is refused.
TEST(SimBoardImage, DamagedFieldsAreRefusedOrRepaired)
{
    std::array<char, 160> why{};
    ASSERT_TRUE(board_check(fresh_board(), why)) << why.data();
    const std::pair<const char*, std::function<void(BoardImage&)>> damages[] = {
        {"magic", [](BoardImage& b) { b.magic = 0; }},
        {"version", [](BoardImage& b) { b.version = 1; }},
        {"size", [](BoardImage& b) { b.size = 12; }},
        {"chip kind", [](BoardImage& b) { std::memset(&b.nodes[0].chip.chip, 9, 1); }},
        {"path", [](BoardImage& b) { b.nodes[0].path.fill('x'); }},
        {"relative path", [](BoardImage& b) { b.nodes[0].path[0] = 'd'; }},
        {"mode", [](BoardImage& b) { b.nodes[0].mode = 4; }},
        {"bits", [](BoardImage& b) { b.nodes[0].bits = 33; }},
        {"speed", [](BoardImage& b) { b.nodes[0].speed = 0; }},
        {"power-down", [](BoardImage& b) { b.nodes[0].chip.dac.powered_down[2] = 2; }},
        // The DAC8554 takes its word a byte at a time: 5 bits in never
        // reaches the 24th, so the frame would run past it.
        {"DAC bits in part of a byte",
            [](BoardImage& b) {
                b.nodes[0].chip.dac.selected = 1;
                b.nodes[0].chip.dac.shifted = 5;
            }},
        {"scan length 0", [](BoardImage& b) { b.nodes[1].chip.adc.scan_length = 0; }},
        {"scan length 33", [](BoardImage& b) { b.nodes[1].chip.adc.scan_length = 33; }},
        {"scan entry", [](BoardImage& b) { b.nodes[1].chip.adc.scan[3] = 32; }},
        {"scan position", [](BoardImage& b) { b.nodes[1].chip.adc.scan_position = 16; }},
        {"converting", [](BoardImage& b) { std::memset(&b.nodes[1].chip.adc.converting, 7, 1); }},
    };
    for (const auto& [what, damage] : damages) {
        BoardImage& board = fresh_board();
        damage(board);
        why.fill(0);
        EXPECT_FALSE(board_check(board, why)) << what;
        EXPECT_NE(why[0], '\0') << what;
        static BoardImage loaded;
        const bool header =
            std::string(what) == "magic" || std::string(what) == "version" || std::string(what) == "size";
        const bool known =
            std::string(what) != "chip kind" && std::string(what) != "path" && std::string(what) != "relative path";
        EXPECT_EQ(board_load(file_of(board), loaded, why), !header) << what;
        if (header)
            continue;
        EXPECT_TRUE(board_check(loaded, why)) << what << ": " << why.data();
        EXPECT_EQ(loaded.nodes[0].path == board.nodes[0].path, known) << what;
        EXPECT_EQ(loaded.nodes[1].path, board.nodes[1].path) << what;
        EXPECT_EQ(loaded.nodes[1].chip.chip, Chip::ads1158) << what;
    }
}

// A version 5 board (whose image is laid out as this version's) that a
// run cut short while it made the file one of this version: grown, its lock
// and maybe its table written, its version not yet. It reads as version 5.
TEST(SimBoardImage, Version5CutShortOnItsWayIsRead)
{
    BoardImage& board = fresh_board();
    board.nodes[0].transfers = 11;
    std::vector<unsigned char> bytes(file_of(board).begin(), file_of(board).end());
    const std::uint32_t five = 5;
    std::memcpy(&bytes[4], &five, sizeof five);
    static BoardImage loaded;
    std::array<char, 160> why{};
    for (const bool table : {true, false}) {
        if (!table)
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(board_table_offset()), bytes.end(), 0);
        ASSERT_TRUE(board_load(bytes, loaded, why)) << table << ": " << why.data();
        EXPECT_EQ(loaded.version, board_version);
        EXPECT_EQ(loaded.nodes[0].transfers, 11u);
        EXPECT_EQ(loaded.nodes[1].chip.chip, Chip::ads1158);
    }
    // Cut short before its image ends: refused.
    EXPECT_FALSE(board_load(std::span{bytes}.first(board_layout_v5().image_size - 1), loaded, why));
}

// A board of version 6 as first laid out (its image ending after the
// nodes), which a run of this layout was rewriting when it was cut short:
// the file grown, this layout's table and the new fields after the nodes
// written over its lock and table, its size not yet. Its fields before
// stand, and are read where they are.
TEST(SimBoardImage, FirstVersion6CutShortOnItsWayIsRead)
{
    BoardImage& board = fresh_board();
    board.nodes[0].transfers = 11;
    board.nodes[1].chip.adc.regs[SIMCHIP_ADS1158_CONFIG1] = 0x30;
    board.wire_clock_ns = 0xAAAAAAAAAAAAAAAAULL;
    std::vector<unsigned char> bytes(file_of(board).begin(), file_of(board).end());
    const std::uint32_t first_size = board_layout_v6_first().image_size;
    std::memcpy(&bytes[8], &first_size, sizeof first_size);
    static BoardImage loaded;
    std::array<char, 160> why{};
    ASSERT_TRUE(board_load(bytes, loaded, why)) << why.data();
    EXPECT_EQ(loaded.nodes[0].transfers, 11u);
    EXPECT_EQ(loaded.nodes[1].chip.chip, Chip::ads1158);
    EXPECT_EQ(loaded.nodes[1].chip.adc.regs[SIMCHIP_ADS1158_CONFIG1], 0x30);
    // What lay past the first image is not taken as the new fields.
    EXPECT_EQ(loaded.wire_clock_ns, 0u);
    // The same file of the first layout's own size, table gone: refused.
    bytes.resize(bytes.size() - 1);
    EXPECT_FALSE(board_load(bytes, loaded, why));
}

TEST(SimBoardImage, LoadTakesEmptyAsFreshAndRefusesOtherSizes)
{
    static BoardImage loaded;
    std::array<char, 160> why{};
    ASSERT_TRUE(board_load({}, loaded, why));
    EXPECT_TRUE(board_valid(loaded));
    const std::span<const unsigned char> bytes = file_of(fresh_board());
    EXPECT_TRUE(board_load(bytes, loaded, why)) << why.data();
    EXPECT_FALSE(board_load(bytes.first(bytes.size() - 1), loaded, why));
    EXPECT_FALSE(board_load(bytes.first(sizeof(BoardImage)), loaded, why));
    EXPECT_FALSE(board_load(bytes.first(6), loaded, why));
}

TEST(SimBoardImage, SetUpOncePerSettings)
{
    BoardImage& board = fresh_board();
    static Config config;
    config = Config{};
    ASSERT_TRUE(parse_nodes(config, default_nodes));
    ASSERT_TRUE(parse_adc_scan(config, "AIN3,AIN4"));
    ASSERT_TRUE(board_setup(board, config, 2));
    EXPECT_EQ(board.nodes[1].chip.adc.scan_length, 2);
    board.nodes[1].chip.adc.scan_position = 1;
    board.fault_seen[0] = 5;
    ASSERT_TRUE(board_setup(board, config, 2)); // the same settings again: nothing changes
    EXPECT_EQ(board.nodes[1].chip.adc.scan_position, 1);
    EXPECT_EQ(board.fault_seen[0], 5u);
    ASSERT_TRUE(board_setup(board, config, 3)); // other settings: set up anew
    EXPECT_EQ(board.nodes[1].chip.adc.scan_position, 0);
    EXPECT_EQ(board.fault_seen[0], 0u);
}

// A board of a version this one does not read is named as such, older or
// newer, with both versions, from its first bytes alone; anything that does
// not start like a board is left to the other checks.
TEST(SimBoardImage, AnotherVersionIsNamed)
{
    BoardImage& board = fresh_board();
    const auto* bytes = reinterpret_cast<const unsigned char*>(&board);
    std::array<char, 160> why{};
    EXPECT_TRUE(board_version_check({bytes, sizeof board}, why));
    EXPECT_TRUE(board_version_check({bytes, 4}, why));
    for (const std::uint32_t version : {1U, board_oldest_version - 1, board_version + 1, 0xFFFFFFFFU}) {
        board.version = version;
        why.fill(0);
        EXPECT_FALSE(board_version_check({bytes, 8}, why)) << version;
        const std::string text = why.data();
        EXPECT_NE(text.find(version < board_version ? "older version" : "newer version"), std::string::npos) << text;
        EXPECT_NE(text.find("board version " + std::to_string(version) + ";"), std::string::npos) << text;
        EXPECT_NE(text.find("reads versions " + std::to_string(board_oldest_version) + " to " +
                      std::to_string(board_version)),
            std::string::npos)
            << text;
        BoardImage loaded{};
        why.fill(0);
        EXPECT_FALSE(board_load({bytes, 100}, loaded, why));
        EXPECT_NE(std::string(why.data()).find("version"), std::string::npos) << why.data();
    }
    for (std::uint32_t version = board_oldest_version; version <= board_version; ++version) {
        board.version = version;
        EXPECT_TRUE(board_version_check({bytes, 8}, why)) << version;
    }
    board.magic = 0;
    EXPECT_TRUE(board_version_check({bytes, 8}, why));
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "simparts.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

using SimBoardFile = TempDir;

TEST_F(SimBoardFile, OpensFreshAndRefusesOthersUntouched)
{
    const std::string path = dir + "/board";
    BoardFile file{-1, nullptr};
    std::array<char, 4096> why{};
    ASSERT_TRUE(board_file_open(path.c_str(), file, why)) << why.data();
    EXPECT_GE(file.fd, 100);
    EXPECT_TRUE(board_valid(*file.image));
    file.image->nodes[0].transfers = 7;
    munmap(file.image, sizeof(BoardImage));
    close(file.fd);
    static BoardImage again;
    ASSERT_TRUE(board_file_read(path.c_str(), again, why));
    EXPECT_EQ(again.nodes[0].transfers, 7u);

    const std::string text = dir + "/notes.txt";
    {
        const int fd = open(text.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(write(fd, "hello\n", 6), 6);
        close(fd);
    }
    why.fill(0);
    EXPECT_FALSE(board_file_open(text.c_str(), file, why));
    EXPECT_NE(std::string(why.data()).find(text), std::string::npos) << why.data();
    EXPECT_EQ(std::filesystem::file_size(text), 6u);
    EXPECT_FALSE(board_file_open(dir.c_str(), file, why)); // a folder
    EXPECT_FALSE(board_file_read((dir + "/missing").c_str(), again, why));
}

// --- driver ------------------------------------------------------------

// The write requests on the simulators' controller (four clock modes,
// words of 8/16/24/32 bits), with spidev's and spi_setup's answers, in turn
// on one node; both kernels answer alike here.
TEST(SimDriver, RequestsAsSpidevAnswersThem)
{
    enum Req : std::uint8_t { mode8, mode32, lsb, bits, speed };
    struct Case {
        Req req;
        std::uint32_t value;
        int result;
        std::uint32_t mode; // after
        std::uint8_t bits;
        std::uint32_t speed;
    };
    const std::array<Case, 27> cases{{
        {mode8, 3, 0, 3, 8, 500000},
        {mode8, SPI_CS_HIGH, -EINVAL, 3, 8, 500000},
        {mode8, SPI_LSB_FIRST | 1, -EINVAL, 3, 8, 500000},
        {mode8, SPI_3WIRE, -EINVAL, 3, 8, 500000},
        {mode8, SPI_READY, -EINVAL, 3, 8, 500000},
        {mode8, 1, 0, 1, 8, 500000},
        {mode32, 0x100, 0, 0, 8, 500000}, // TX_DUAL: dropped, not refused
        {mode32, 0x2002, 0, 2, 8, 500000}, // TX_OCTAL | CPOL
        {mode32, 0x300, -EINVAL, 2, 8, 500000}, // TX_DUAL | TX_QUAD
        {mode32, 0x110, -EINVAL, 2, 8, 500000}, // 3WIRE | TX_DUAL
        {mode32, 0x1000, -EINVAL, 2, 8, 500000}, // CS_WORD is not a program's
        {mode32, 0x8000, -EINVAL, 2, 8, 500000}, // 3WIRE_HIZ
        {mode32, 0x10000, -EINVAL, 2, 8, 500000}, // RX_CPHA_FLIP
        {mode32, 0x20000, -EINVAL, 2, 8, 500000}, // MOSI_IDLE_LOW
        {mode32, 0x80000000U, -EINVAL, 2, 8, 500000},
        {lsb, 1, -EINVAL, 2, 8, 500000},
        {lsb, 0, 0, 2, 8, 500000},
        {bits, 16, 0, 2, 16, 500000},
        {bits, 12, -EINVAL, 2, 16, 500000},
        {bits, 9, -EINVAL, 2, 16, 500000},
        {bits, 7, -EINVAL, 2, 16, 500000},
        {bits, 33, -EINVAL, 2, 16, 500000},
        {bits, 24, 0, 2, 24, 500000},
        {bits, 0, 0, 2, 8, 500000},
        {speed, 0, -EINVAL, 2, 8, 500000},
        {speed, 1, 0, 2, 8, 1},
        {speed, 0xFFFFFFFFU, 0, 2, 8, 0xFFFFFFFFU},
    }};
    for (const KernelAbi* abi : {&kernel_6_1, &kernel_6_12}) {
        static NodeState node{};
        node = NodeState{};
        node.bits = 8;
        node.speed = 500000;
        chip_reset(node.chip, Chip::dac8554);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            int result = 0;
            switch (c.req) {
            case mode8:
                result = driver_write_mode(node, static_cast<std::uint8_t>(c.value), *abi);
                break;
            case mode32:
                result = driver_write_mode(node, c.value, *abi);
                break;
            case lsb:
                result = driver_write_lsb_first(node, static_cast<std::uint8_t>(c.value), *abi);
                break;
            case bits:
                result = driver_write_bits(node, static_cast<std::uint8_t>(c.value), *abi);
                break;
            case speed:
                result = driver_write_speed(node, c.value, *abi);
                break;
            }
            EXPECT_EQ(result, c.result) << abi->name << " case " << i;
            EXPECT_EQ(driver_read_mode(node, *abi), c.mode) << abi->name << " case " << i;
            EXPECT_EQ(driver_bits(node), c.bits) << abi->name << " case " << i;
            EXPECT_EQ(node.speed, c.speed) << abi->name << " case " << i;
            EXPECT_EQ(driver_read_lsb_first(node), 0) << abi->name << " case " << i;
        }
    }
}

TEST(SimDriver, LastCloseSetsTheSpeedBackOnly)
{
    static NodeState node{};
    node.bits = 16;
    node.mode = 3;
    node.speed = 1234;
    driver_last_close(node);
    EXPECT_EQ(node.speed, 500000u);
    EXPECT_EQ(node.bits, 16);
    EXPECT_EQ(node.mode, 3u);
}

TEST(SimDriver, MessageRequestSizes)
{
    EXPECT_EQ(driver_message_count(SPI_IOC_MESSAGE(3)), 3);
    EXPECT_EQ(driver_message_count(_IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, 0)), 0); // SPI_IOC_MESSAGE(0)
    EXPECT_EQ(driver_message_count(SPI_IOC_RD_MODE), -ENOTTY);
    EXPECT_EQ(driver_message_count(_IOW(SPI_IOC_MAGIC, 0, char[33])), -EINVAL);
    EXPECT_EQ(driver_message_count(_IOR(SPI_IOC_MAGIC, 0, char[32])), -ENOTTY);
}

// spidev's bounce buffers: only transfers with a buffer take room, each
// rounded up to the DMA alignment; lengths within INT_MAX.
TEST(SimDriver, MessageLayoutAsSpidevAccountsIt)
{
    struct T {
        std::uint32_t len;
        bool tx;
        bool rx;
    };
    struct Case {
        std::size_t align;
        std::vector<T> transfers;
        std::size_t laid; // records accepted before the refused one
    };
    const std::vector<Case> cases{
        {8, {{4000, true, true}, {96, true, true}}, 2},
        {8, {{4001, true, false}, {95, true, false}}, 1},
        {8, {{4001, true, false}, {95, false, true}}, 2},
        {64, {{2000, true, false}, {2000, true, false}}, 2},
        {64, {{2049, true, false}, {2000, true, false}}, 1},
        {128, {{1, false, true}, {1, false, true}, {3839, false, true}}, 3},
        {128, {{1, false, true}, {1, false, true}, {3841, false, true}}, 2},
        {8, {{100000, false, false}}, 1},
        {8, {{4097, false, true}}, 0},
        {8, {{0x80000000U, false, false}}, 0},
        {8, {{0x7FFFFFFFU, false, false}, {1, false, false}}, 1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::vector<spi_ioc_transfer> records(cases[i].transfers.size());
        std::vector<BounceAt> at(records.size());
        for (std::size_t k = 0; k < records.size(); ++k) {
            records[k].len = cases[i].transfers[k].len;
            records[k].tx_buf = cases[i].transfers[k].tx ? 0x1000 : 0;
            records[k].rx_buf = cases[i].transfers[k].rx ? 0x2000 : 0;
        }
        EXPECT_EQ(driver_message_layout(records, at, cases[i].align), cases[i].laid) << "case " << i;
    }
    std::array<spi_ioc_transfer, 2> t{};
    std::array<BounceAt, 2> at{};
    t[0].tx_buf = 1;
    t[0].rx_buf = 1;
    t[0].len = 3;
    t[1].tx_buf = 1;
    t[1].len = 5;
    ASSERT_EQ(driver_message_layout(t, at, 8), 2u);
    EXPECT_EQ(at[1].tx, 8u);
    EXPECT_EQ(driver_message_total(t), 8);
}

// The core's check of every transfer before any runs; the kernels differ in
// the width of tx_nbits/rx_nbits (6.1 keeps 3 bits, 6.12 4 and knows octal).
TEST(SimDriver, MessageValidationAsTheCoreChecksIt)
{
    struct Case {
        std::uint32_t len;
        std::uint8_t bits; // the transfer's (0: the node's, 8 here unless node16)
        bool tx;
        bool rx;
        std::uint8_t tx_nbits;
        std::uint8_t rx_nbits;
        bool node16;
        int v6_1;
        int v6_12;
    };
    const std::array<Case, 22> cases{{
        {3, 0, true, true, 0, 0, false, 0, 0}, {3, 16, true, true, 0, 0, false, -EINVAL, -EINVAL},
        {4, 16, true, true, 0, 0, false, 0, 0}, {3, 0, true, false, 0, 0, true, -EINVAL, -EINVAL},
        {3, 24, true, false, 0, 0, false, -EINVAL, -EINVAL}, {6, 24, true, false, 0, 0, false, -EINVAL, -EINVAL},
        {8, 24, true, false, 0, 0, false, 0, 0}, {4, 32, true, false, 0, 0, false, 0, 0},
        {2, 12, true, false, 0, 0, false, -EINVAL, -EINVAL}, {1, 9, true, false, 0, 0, false, -EINVAL, -EINVAL},
        {1, 7, true, false, 0, 0, false, -EINVAL, -EINVAL}, {4, 33, true, false, 0, 0, false, -EINVAL, -EINVAL},
        {1, 0, true, false, 1, 0, false, 0, 0}, {1, 0, true, false, 2, 0, false, -EINVAL, -EINVAL},
        {1, 0, true, false, 4, 0, false, -EINVAL, -EINVAL}, {1, 0, true, false, 8, 0, false, 0, -EINVAL},
        {1, 0, true, false, 9, 0, false, 0, -EINVAL}, {1, 0, true, false, 16, 0, false, 0, 0},
        {1, 0, false, true, 0, 3, false, -EINVAL, -EINVAL},
        {1, 0, false, false, 3, 3, false, 0, 0}, // no buffers: not checked
        {0, 0, false, true, 0, 2, false, -EINVAL, -EINVAL}, // empty, but with a buffer
        {5 << 20, 0, false, false, 0, 0, false, 0, 0}, // no buffers: nothing to allocate, any length
    }};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        static NodeState node{};
        node.bits = c.node16 ? 16 : 8;
        node.mode = 0;
        node.speed = SIMCHIP_DEVICE_SPEED_HZ;
        spi_ioc_transfer t{};
        t.len = c.len;
        t.bits_per_word = c.bits;
        t.tx_buf = c.tx ? 0x1000 : 0;
        t.rx_buf = c.rx ? 0x2000 : 0;
        t.tx_nbits = c.tx_nbits;
        t.rx_nbits = c.rx_nbits;
        EXPECT_EQ(driver_message_validate({&t, 1}, node, kernel_6_1), c.v6_1) << "case " << i;
        EXPECT_EQ(driver_message_validate({&t, 1}, node, kernel_6_12), c.v6_12) << "case " << i;
    }
    static NodeState node{};
    node.speed = SIMCHIP_DEVICE_SPEED_HZ;
    EXPECT_EQ(driver_message_validate({}, node), -EINVAL);
    // The controller's slowest clock: a transfer's own speed, else the
    // node's, below it refuses the message; reads and writes go at the
    // node's.
    spi_ioc_transfer slow{};
    slow.len = 1;
    slow.tx_buf = 0x1000;
    slow.speed_hz = SIMCHIP_CTLR_MIN_SPEED_HZ - 1;
    EXPECT_EQ(driver_message_validate({&slow, 1}, node), -EINVAL);
    slow.speed_hz = SIMCHIP_CTLR_MIN_SPEED_HZ;
    EXPECT_EQ(driver_message_validate({&slow, 1}, node), 0);
    slow.speed_hz = 0;
    node.speed = SIMCHIP_CTLR_MIN_SPEED_HZ - 1;
    EXPECT_EQ(driver_message_validate({&slow, 1}, node), -EINVAL);
    EXPECT_EQ(driver_rw_check(node, 1), -EINVAL);
    node.speed = SIMCHIP_DEVICE_SPEED_HZ;
    // One bad transfer refuses the whole message.
    std::array<spi_ioc_transfer, 2> two{};
    two[0].len = 3;
    two[1].len = 3;
    two[1].bits_per_word = 16;
    EXPECT_EQ(driver_message_validate(two, node), -EINVAL);
    EXPECT_EQ(driver_rw_check(node, 4096), 0);
    EXPECT_EQ(driver_rw_check(node, 4097), -EMSGSIZE);
    node.bits = 16;
    EXPECT_EQ(driver_rw_check(node, 3), -EINVAL);
    EXPECT_EQ(driver_rw_check(node, 0), 0);
}

// Chip select as the core drives it: a frame spans the transfers of a
// message, cs_change ends it between transfers, and on the last transfer
// keeps the chip selected into the next message; spi_setup deselects.
TEST(SimDriver, ChipsSeeFramesFromSelectToDeselect)
{
    using Bytes = std::vector<std::uint8_t>;
    struct Step {
        std::vector<std::pair<Bytes, bool>> message; // transfers: bytes, cs_change
        bool setup_before;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::uint16_t output_a;
    };
    const std::vector<Case> cases{
        {"one transfer", {{{{{0x10, 0x01, 0x23}, false}}, false}}, 0x123},
        {"1 + 2 bytes in one message", {{{{{0x10}, false}, {{0x01, 0x23}, false}}, false}}, 0x123},
        {"1 + 2 with cs_change between", {{{{{0x10}, true}, {{0x01, 0x23}, false}}, false}}, 0},
        {"1 + 2 in two messages", {{{{{0x10}, false}}, false}, {{{{0x01, 0x23}, false}}, false}}, 0},
        {"1 + 2 in two messages, cs held", {{{{{0x10}, true}}, false}, {{{{0x01, 0x23}, false}}, false}}, 0x123},
        {"cs held, then a setup", {{{{{0x10}, true}}, false}, {{{{0x01, 0x23}, false}}, true}}, 0},
        {"bytes after the 24th ignored", {{{{{0x10, 0x01, 0x23, 0x10, 0x7F, 0xFF}, false}}, false}}, 0x123},
    };
    for (const Case& c : cases) {
        BoardImage& board = fresh_board();
        static Config config;
        config = Config{};
        NodeState& node = board.nodes[0];
        for (const Step& step : c.steps) {
            if (step.setup_before) {
                ASSERT_EQ(driver_write_speed(node, 1000000), 0);
            }
            std::vector<Bytes> rx;
            std::vector<MessageTransfer> transfers;
            for (const auto& [bytes, cs] : step.message) {
                rx.emplace_back(bytes.size());
                transfers.push_back({bytes, rx.back(), static_cast<std::uint32_t>(bytes.size()), 8, cs});
            }
            driver_run_message(board, config, node, transfers);
        }
        EXPECT_EQ(node.chip.dac.output[0], c.output_a) << c.name;
    }
}

// Words wider than a byte go on the wire MSB first; the answer comes back
// the same way, bits not on the wire read zero.
TEST(SimDriver, WordsReachTheChipInWireOrder)
{
    BoardImage& board = fresh_board();
    static Config config;
    config = Config{};
    NodeState& dac = board.nodes[0];
    NodeState& adc = board.nodes[1];
    const std::uint32_t word24 = 0x100123; // load A with 291
    std::array<std::uint8_t, 4> tx{};
    std::array<std::uint8_t, 4> rx{};
    std::memcpy(tx.data(), &word24, 4);
    MessageTransfer t{tx, rx, 4, 24, false};
    driver_run_message(board, config, dac, {&t, 1});
    EXPECT_EQ(dac.chip.dac.output[0], 291);
    EXPECT_EQ(dac.chip.dac.output[1], 0);
    // 16-bit words: 0x1001 then 0x2300: the first 24 bits are 10 01 23.
    const std::array<std::uint16_t, 2> words16{0x1002, 0x3400};
    std::memcpy(tx.data(), words16.data(), 4);
    t = {tx, rx, 4, 16, false};
    driver_run_message(board, config, dac, {&t, 1});
    EXPECT_EQ(dac.chip.dac.output[0], 0x234);
    // ADS1158: a 32-bit word 0x30000000 is the read command then three
    // data bytes: status, result high, result low.
    adc.chip.adc.status = 0x88;
    adc.chip.adc.result = 0x1234;
    const std::uint32_t command = 0x30000000;
    std::memcpy(tx.data(), &command, 4);
    t = {tx, rx, 4, 32, false};
    driver_run_message(board, config, adc, {&t, 1});
    std::uint32_t answer = 0;
    std::memcpy(&answer, rx.data(), 4);
    EXPECT_EQ(answer, 0x881234u);
    // The command and its data as two transfers of one frame.
    const std::array<std::uint8_t, 1> read{0x30};
    std::array<std::uint8_t, 1> ignored{};
    std::array<std::uint8_t, 3> data{};
    const std::array<std::uint8_t, 3> zeros{};
    const std::array<MessageTransfer, 2> split{{{read, ignored, 1, 8, false}, {zeros, data, 3, 8, false}}};
    driver_run_message(board, config, adc, split);
    EXPECT_EQ(data, (std::array<std::uint8_t, 3>{0x08, 0x12, 0x34})) << "NEW shown once per result";
    EXPECT_EQ(adc.transfers, 3u);
}

TEST(SimDriver, ExchangeAppliesWiresAndTheBoardsReplyQueue)
{
    BoardImage& board = fresh_board();
    static Config config;
    config = Config{};
    ASSERT_TRUE(parse_wires(config, "B=AIN2"));
    ASSERT_TRUE(parse_replies(config, "a1*2 b2b3"));
    board.nodes[0].chip.dac.output[1] = 32637;
    std::array<std::uint8_t, 2> rx{};
    const std::array<std::uint8_t, 2> tx{0x80, 0x00};
    const std::array<std::array<std::uint8_t, 2>, 4> expected{{{0xA1, 0}, {0xA1, 0}, {0xB2, 0xB3}, {0, 0}}};
    for (const auto& e : expected) {
        driver_exchange(board, config, board.nodes[1], tx, rx);
        EXPECT_EQ(rx, e);
    }
    EXPECT_EQ(board.nodes[1].transfers, 4u);
    EXPECT_EQ(board.nodes[1].chip.adc.value[0x08 + 2], 0) << "the input's own value is kept under its wire";
    EXPECT_EQ(board.reply_next, 2u);
}

// The node's SPI mode reaches the chip: the DAC8554 takes its bits on the
// falling edge, so in mode 1 the word lands as sent, while in mode 3 (CPHA
// set, rising edge) the chip takes every bit one clock late: the word moves
// one bit right, becomes a buffer-only write and leaves the output alone.
TEST(SimDriver, TheNodesSpiModeReachesTheChip)
{
    const std::array<std::uint8_t, 3> word{0x10, 0x7F, 0x7D}; // A at 2.5 V
    std::array<std::uint8_t, 3> rx{};
    static Config config;
    config = Config{};
    for (const std::uint32_t mode : {1U, 3U}) {
        BoardImage& board = fresh_board();
        NodeState& node = board.nodes[0];
        node.mode = mode;
        driver_exchange(board, config, node, word, rx);
        EXPECT_EQ(node.chip.dac.output[0], mode == 1 ? 0x7F7D : 0) << mode;
        EXPECT_EQ(node.chip.dac.buffer[0], mode == 1 ? 0x7F7D : 0x3FBE) << mode;
    }
}

// One DAC output wired to several inputs: every conversion of each of them,
// through the driver's transfers, reads the output, as the summary shows.
TEST(SimDriver, AnOutputDrivesEveryInputWiredToIt)
{
    BoardImage& board = fresh_board();
    static Config config;
    config = Config{};
    ASSERT_TRUE(parse_wires(config, "A=AIN0,B=AIN2,A=AIN1"));
    const std::array<std::uint16_t, 4> codes{32637, 100, 0, 0};
    std::ranges::copy(codes, std::begin(board.nodes[0].chip.dac.output));
    Ads1158& adc = board.nodes[1].chip.adc;
    adc.value[0x09] = 555;
    const std::array<std::uint8_t, 5> pulse{0x80, 0x30, 0, 0, 0};
    std::array<std::uint8_t, 5> rx{};
    driver_exchange(board, config, board.nodes[1], pulse, rx); // starts the first conversion
    for (std::uint8_t input = 0; input < 4; ++input) {
        driver_exchange(board, config, board.nodes[1], pulse, rx);
        EXPECT_EQ(rx[2], 0x80 | (0x08 + input));
        const auto counts = static_cast<std::int16_t>(rx[3] << 8 | rx[4]);
        EXPECT_EQ(counts, board_input_counts(board, config, adc, static_cast<std::uint8_t>(0x08 + input)))
            << int{input};
        EXPECT_EQ(counts, input < 2 ? 1776 : input == 2 ? wire_counts(100) : 0) << int{input};
    }
    EXPECT_EQ(adc.value[0x09], 555) << "the input's own value is kept under its wire";
}

using SimPaths = TempDir;

TEST_F(SimPaths, ResolvedAsTheKernelFindsTheFile)
{
    std::filesystem::create_directory(dir + "/sub");
    std::filesystem::create_symlink("/dev/spidev1.3", dir + "/node"); // dangling on the host
    std::filesystem::create_symlink("node", dir + "/sub/../chain");
    std::filesystem::create_symlink("../node", dir + "/sub/up");
    std::filesystem::create_symlink(dir + "/sub", dir + "/subdir");
    std::filesystem::create_symlink("loop", dir + "/loop");
    std::array<char, 4096> out{};
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/./spidev1.3", "/dev/spidev1.3"},
        {"/dev//spidev1.3", "/dev/spidev1.3"},
        {"/dev/../dev/spidev1.3", "/dev/spidev1.3"},
        {"//dev/spidev1.3/", "/dev/spidev1.3"},
        {dir + "/node", "/dev/spidev1.3"},
        {dir + "/chain", "/dev/spidev1.3"},
        {dir + "/sub/up", "/dev/spidev1.3"},
        {dir + "/subdir/up", "/dev/spidev1.3"},
        {dir + "/subdir/../node", "/dev/spidev1.3"}, // .. of the folder the link names
        {"/", "/"},
    };
    for (const auto& [path, expected] : cases) {
        ASSERT_TRUE(path_resolve(AT_FDCWD, path.c_str(), out)) << path;
        EXPECT_EQ(std::string(out.data()), expected) << path;
    }
    const int dfd = open((dir + "/sub").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(path_resolve(dfd, "up", out));
    EXPECT_STREQ(out.data(), "/dev/spidev1.3");
    ASSERT_TRUE(path_resolve(dfd, "../node", out));
    EXPECT_STREQ(out.data(), "/dev/spidev1.3");
    close(dfd);
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path("/dev");
    const bool relative = path_resolve(AT_FDCWD, "spidev1.3", out);
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(relative);
    EXPECT_STREQ(out.data(), "/dev/spidev1.3");
    EXPECT_FALSE(path_resolve(AT_FDCWD, (dir + "/loop").c_str(), out));
    // As the kernel: a folder on the way must be there and be a folder.
    EXPECT_FALSE(path_resolve(AT_FDCWD, "/dev/no-such-folder/../spidev1.3", out));
    EXPECT_FALSE(path_resolve(AT_FDCWD, "/proc/self/cmdline/spidev1.3", out));
    EXPECT_FALSE(path_resolve(AT_FDCWD, "", out));
}

TEST(SimEventLog, BytesInHexAsFarAsTheyFit)
{
    const std::array<std::uint8_t, 3> bytes{0x00, 0x8C, 0xFF};
    std::array<char, 8> out{};
    EXPECT_EQ(hex_bytes(out, bytes), 6u);
    EXPECT_STREQ(out.data(), "008cff");
    std::array<char, 6> short_out{};
    EXPECT_EQ(hex_bytes(short_out, bytes), 4u);
    EXPECT_STREQ(short_out.data(), "008c");
    EXPECT_STREQ(errno_text(EMSGSIZE), "EMSGSIZE");
    EXPECT_STREQ(errno_text(4095), "E?");
}

// --- descriptor table ----------------------------------------------------

TEST(SimDescriptors, NothingIsANodeUntilSetAndThreadsAgree)
{
    for (const int fd : {0, 1, 2, 3, 65535, -1, 65536})
        EXPECT_EQ(fdtable_get(fd), -1) << fd;
    EXPECT_FALSE(fdtable_set(65536, 1));
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t)
        pool.emplace_back([t] {
            for (int i = 0; i < 20000; ++i) {
                const int fd = 1000 + t * 100 + i % 100;
                fdtable_set(fd, t);
                if (fdtable_get(fd) != t)
                    ADD_FAILURE() << "fd " << fd;
                fdtable_copy(fd, fd + 5000);
                fdtable_clear(fd);
            }
        });
    for (auto& p : pool)
        p.join();
    EXPECT_EQ(fdtable_get(1000), -1);
    EXPECT_EQ(fdtable_get(6000), 0);
    EXPECT_EQ(fdtable_limit(), 1000 + 7 * 100 + 99 + 5000 + 1);
    fdtable_clear_all();
    EXPECT_EQ(fdtable_get(6000), -1);
}

TEST(SimDescriptors, AccessModeTravelsWithTheSlot)
{
    struct Case {
        int flags;
        Access access;
        bool read, write;
    };
    for (const Case& c : {Case{O_RDONLY | O_CLOEXEC, Access::read_only, true, false},
             Case{O_WRONLY | O_CREAT | O_TRUNC, Access::write_only, false, true},
             Case{O_RDWR | O_NONBLOCK, Access::read_write, true, true},
             Case{O_ACCMODE, Access::neither, false, false}}) {
        const Access a = access_of_flags(c.flags);
        EXPECT_EQ(a, c.access) << c.flags;
        EXPECT_EQ(can_read(a), c.read) << c.flags;
        EXPECT_EQ(can_write(a), c.write) << c.flags;
        // The slot's full range keeps its access and inode, and a
        // duplicate takes all three.
        ASSERT_TRUE(fdtable_set(7, 254, a, 0xFEDCBA9876543210ULL));
        fdtable_copy(7, 9);
        EXPECT_EQ(fdtable_get(9), 254);
        EXPECT_EQ(fdtable_access(9), c.access);
        EXPECT_EQ(fdtable_inode(9), 0xBA9876543210ULL);
    }
    fdtable_clear_all();
    EXPECT_EQ(fdtable_access(9), Access::read_write);
}

// --- node open files ---------------------------------------------------------

TEST(SimNodeFiles, NamesAndTheirLinksName)
{
    std::array<char, 64> name{};
    ASSERT_TRUE(node_file_name(name, 3, "fe01.2a", false));
    EXPECT_STREQ(name.data(), "spidev-sim:3:fe01.2a");
    ASSERT_TRUE(node_file_name(name, 12, "p77", true));
    EXPECT_STREQ(name.data(), "spidev-sim:12:p77:3");
    std::array<char, 12> small{};
    EXPECT_FALSE(node_file_name(small, 3, "fe01.2a", false));
    struct Case {
        const char* target;
        bool node;
        int slot;
        bool ioctl_only;
    };
    const Case cases[] = {
        {"/memfd:spidev-sim:3:fe01.2a (deleted)", true, 3, false},
        {"/memfd:spidev-sim:3:fe01.2a", true, 3, false},
        {"/memfd:spidev-sim:12:fe01.2a:3 (deleted)", true, 12, true},
        {"/memfd:spidev-sim:3:fe01.2ab (deleted)", false, 0, false}, // another board
        {"/memfd:spidev-sim:3:fe01 (deleted)", false, 0, false},
        {"/memfd:spidev-sim:3:fe01.2a:4 (deleted)", false, 0, false},
        {"/memfd:spidev-sim:32:fe01.2a (deleted)", false, 0, false}, // past the slots
        {"/memfd:spidev-sim:99999999999:fe01.2a (deleted)", false, 0, false},
        {"/memfd:spidev-sim::fe01.2a (deleted)", false, 0, false},
        {"/memfd:other:3:fe01.2a (deleted)", false, 0, false},
        {"/dev/spidev1.3", false, 0, false},
    };
    for (const Case& c : cases) {
        LinkedNode linked{-1, false};
        EXPECT_EQ(node_link_parse(c.target, "fe01.2a", 32, linked), c.node) << c.target;
        if (c.node) {
            EXPECT_EQ(linked.slot, c.slot) << c.target;
            EXPECT_EQ(linked.ioctl_only, c.ioctl_only) << c.target;
        }
    }
}

TEST(SimNodeFiles, MarksTellBoardsAndSlotsApart)
{
    const std::uint32_t key = board_key(7, 0xfe01, 42);
    EXPECT_NE(key, board_key(8, 0xfe01, 42));
    EXPECT_NE(key, board_key(7, 0xfe02, 42));
    EXPECT_NE(key, board_key(7, 0xfe01, 43));
    EXPECT_EQ(open_file_mark(key, 5), (std::uint64_t{key} << 8U) + 5);
    EXPECT_NE(open_file_mark(key, 5), open_file_mark(key, 6));
}

// A read of /proc/locks is taken as whole lines: only a held open file
// description lock on exactly the mark counts, and a line cut off at the end
// of the read is left for the next.
TEST(SimNodeFiles, LockPiecesAreTakenAsWholeLines)
{
    const std::uint64_t mark = 0x1234567805ULL;
    const std::string at = std::to_string(mark);
    const std::string next = std::to_string(mark + 1);
    const std::string others = "1: POSIX  ADVISORY  WRITE 311 fe:00:123 " + at + " " + at + "\n" +
        "2: OFDLCK ADVISORY  READ -1 00:01:77 " + next + " " + next + "\n" + //
        "3: OFDLCK ADVISORY  READ -1 00:01:78 " + at + " EOF\n" + //
        "3: -> OFDLCK ADVISORY  WRITE -1 00:01:79 " + at + " " + at + "\n" +
        "4: FLOCK  ADVISORY  WRITE 3416 fe:00:11100169 0 EOF\n" + //
        "5: OFDLCK ADVISORY  READ -1 00:01:80 1" + at + " " + at + "\n";
    const std::string held = "6: OFDLCK ADVISORY  READ -1 00:01:80 " + at + " " + at + "\n";
    for (const auto& [text, found] : {std::pair{others, false}, std::pair{others + held, true}}) {
        const LockPiece whole = scan_lock_piece({text.data(), text.size()}, mark, false, {});
        EXPECT_EQ(whole.holds_mark, found);
        EXPECT_TRUE(whole.anchored) << "nothing came before";
        EXPECT_EQ(whole.last.count, found ? 7U : 6U);
        EXPECT_EQ(whole.last_at, text.rfind('\n', text.size() - 2) + 1);
        const LockPiece cut = scan_lock_piece({text.data(), text.size() - 1}, mark, false, {});
        EXPECT_FALSE(cut.holds_mark) << "the mark's line is not whole";
        EXPECT_EQ(cut.last.count, whole.last.count - 1);
        const LockPiece stale = scan_lock_piece({held.data() + 1, held.size() - 1}, mark, true, {});
        EXPECT_TRUE(stale.holds_mark);
        EXPECT_EQ(stale.last.count, 0U) << "a stale first line is no place to go on from";
    }
}

// A read goes on from the last lines of the one before, found again in
// order, whatever their places in the list have become.
TEST(SimNodeFiles, LockReadsGoOnFromTheLinesBefore)
{
    const auto list = [](const std::vector<int>& inodes) {
        std::string text;
        for (std::size_t i = 0; i < inodes.size(); ++i)
            text += std::to_string(i + 1) + ": OFDLCK ADVISORY  READ -1 00:01:" + std::to_string(inodes[i]) + " 5 5\n";
        return text;
    };
    const auto read = [](const std::string& text, const LockAnchors& before) {
        return scan_lock_piece({text.data(), text.size()}, 0, false, before);
    };
    const LockAnchors first = read(list({10, 11, 12, 13}), {}).last;
    ASSERT_EQ(first.count, 4U);
    const LockAnchors one = read(list({13}), {}).last;
    struct Case {
        const char* what;
        std::vector<int> now;
        const LockAnchors& before;
        bool goes_on;
    };
    const Case cases[] = {
        {"the same lines", {10, 11, 12, 13, 14}, first, true},
        {"lines before them gone", {12, 13, 14}, first, true},
        {"lines before them come", {1, 2, 3, 10, 11, 12, 13, 14}, first, true},
        {"the last one gone, two before it kept", {10, 11, 12, 14}, first, true},
        {"only the first of them kept", {10, 14}, first, false},
        {"the last one, without the one before it", {13, 14}, first, false},
        {"none of them", {20, 21}, first, false},
        {"the one line before", {9, 13, 14}, one, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read(list(c.now), c.before).anchored, c.goes_on) << c.what;
    const std::string text = list({10, 11, 12, 13, 14});
    EXPECT_FALSE(scan_lock_piece({text.data(), text.size()}, 0, true, read(list({10, 11}), {}).last).anchored)
        << "a stale first line is not found again";
}

// Locks taken and given back while /proc/locks is read, so that its lines
// before the mark come and go across the boundaries of the reads: the mark,
// held throughout, is found every time, and a mark not held is never found.
TEST(SimNodeFiles, MarkIsFoundWhileLocksBeforeItComeAndGo)
{
    const auto take = [](int fd, off64_t at, short type) {
        struct flock64 lock { };
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = at;
        lock.l_len = 1;
        return fcntl(fd, F_OFD_SETLK, &lock) == 0;
    };
    const std::uint64_t mark = open_file_mark(board_key(static_cast<std::uint32_t>(getpid()), 3, 4), 7);
    const int marked = memfd_create("mark", MFD_CLOEXEC);
    ASSERT_GE(marked, 0);
    ASSERT_TRUE(mark_open_file(marked, mark, Access::read_write)) << std::strerror(errno);
    // Locks on every other byte stay apart; newer ones are listed first.
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int fd = memfd_create("churn", MFD_CLOEXEC);
            for (;;)
                for (const short type : {F_RDLCK, F_UNLCK})
                    for (off64_t at = 0; at < 160; at += 2)
                        if (!take(fd, at, type))
                            _exit(1);
        }
        children.push_back(child);
    }
    int missed = 0;
    int unknown = 0;
    int wrong = 0;
    for (int i = 0; i < 3000; ++i) {
        const int found = marked_anywhere(mark);
        missed += found != 1 ? 1 : 0;
        const int other = marked_anywhere(mark + 1);
        wrong += other == 1 ? 1 : 0;
        unknown += other < 0 ? 1 : 0;
    }
    for (const pid_t child : children) {
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "a child stopped taking locks";
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    close(marked);
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(unknown, 0);
}

// The mark lives exactly as long as the open file: through dup and fork,
// and until the last descriptor of it, in any process, is closed.
TEST(SimNodeFiles, MarksLiveAsLongAsTheOpenFile)
{
    const std::uint64_t mark = open_file_mark(board_key(static_cast<std::uint32_t>(getpid()), 1, 2), 9);
    EXPECT_EQ(marked_anywhere(mark), 0);
    for (const Access access : {Access::read_write, Access::read_only, Access::write_only}) {
        const int made = memfd_create("mark", MFD_CLOEXEC);
        ASSERT_GE(made, 0);
        int fd = made;
        if (access != Access::read_write) {
            const std::string path = "/proc/self/fd/" + std::to_string(made);
            fd = open(path.c_str(), (access == Access::read_only ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            close(made);
        }
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(mark_open_file(fd, mark, access)) << std::strerror(errno);
        EXPECT_EQ(marked_anywhere(mark), 1);
        const int copy = dup(fd);
        close(fd);
        EXPECT_EQ(marked_anywhere(mark), 1);
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(go[1]);
            char c = 0;
            _exit(read(go[0], &c, 1) == 0 ? 0 : 1);
        }
        close(go[0]);
        close(copy);
        EXPECT_EQ(marked_anywhere(mark), 1) << "the child holds it";
        close(go[1]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(marked_anywhere(mark), 0);
    }
}

TEST(SimNodeFiles, StatOfAnOpenFile)
{
    const int fd = memfd_create("stat", MFD_CLOEXEC);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    FileStat st{};
    ASSERT_TRUE(file_stat(fd, st));
    struct stat plain { };
    ASSERT_EQ(fstat(fd, &plain), 0);
    EXPECT_EQ(st.dev, static_cast<std::uint64_t>(plain.st_dev));
    EXPECT_EQ(st.ino, static_cast<std::uint64_t>(plain.st_ino));
    EXPECT_EQ(st.size, 3u);
    close(fd);
    EXPECT_FALSE(file_stat(fd, st));
}

// --- wires and the board summary -----------------------------------------

std::string shown(const BoardImage& board, const Config& config)
{
    const int fd = memfd_create("show", 0);
    board_show(board, config, fd);
    std::string text(static_cast<std::size_t>(lseek(fd, 0, SEEK_CUR)), '\0');
    EXPECT_EQ(pread(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    close(fd);
    return text;
}

TEST(SimWires, ShowListsNodesOutputsAndInputs)
{
    BoardImage& board = fresh_board();
    board.nodes[0].chip.dac.output[0] = 32637;
    board.nodes[0].transfers = 1;
    board.nodes[0].mode = 1;
    board.nodes[0].speed = 1000000;
    board.nodes[1].chip.adc.value[0x08 + 2] = -7579;
    board.nodes[1].chip.adc.value[0x08 + 3] = 7105;
    static Config config;
    config = Config{};
    ASSERT_TRUE(parse_wires(config, "A=AIN0,A=AIN1"));
    std::string expected = "node=/dev/spidev1.3 chip=dac8554 transfers=1 mode=1 bits=8 speed=1000000\n"
                           "output=A code=32637 volts=2.5000 power=on\n"
                           "output=B code=0 volts=0.0000 power=on\n"
                           "output=C code=0 volts=0.0000 power=on\n"
                           "output=D code=0 volts=0.0000 power=on\n"
                           "node=/dev/spidev3.0 chip=ads1158 transfers=0 mode=0 bits=8 speed=500000\n"
                           "input=AIN0 counts=1776 volts=2.4996\n"
                           "input=AIN1 counts=1776 volts=2.4996\n"
                           "input=AIN2 counts=-7579 volts=-10.0000\n"
                           "input=AIN3 counts=7105 volts=10.0000\n";
    for (int i = 4; i < 16; ++i)
        expected += "input=AIN" + std::to_string(i) + " counts=0 volts=0.0000\n";
    expected += "registers=ads1158 CONFIG0=0x0A CONFIG1=0x83 MUXSCH=0x00 MUXDIF=0x00 MUXSG0=0xFF MUXSG1=0xFF "
                "SYSRED=0x00 GPIOC=0xFF GPIOD=0x00 ID=0x9B\n"
                "scan=8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23 supply_mv=5000 reference_mv=4096 "
                "temperature=25.00\n";
    EXPECT_EQ(shown(board, config), expected);

    // A conversion of the wired input reads the output; the input's own
    // value stays for the runs without the wire.
    Ads1158& adc = board.nodes[1].chip.adc;
    adc.value[0x08] = 321;
    adc.scan[0] = 0x08;
    adc.scan_length = 1;
    adc.wait = 0;
    const std::array<std::uint8_t, 5> pulse{0x80, 0x30, 0, 0, 0};
    std::array<std::uint8_t, 5> rx{};
    driver_exchange(board, config, board.nodes[1], pulse, rx); // starts the conversion
    driver_exchange(board, config, board.nodes[1], pulse, rx); // completes it, reads it
    EXPECT_EQ(rx[2], 0x80 | 0x08);
    EXPECT_EQ(static_cast<std::int16_t>(rx[3] << 8 | rx[4]), 1776);
    EXPECT_EQ(adc.value[0x08], 321);
    static const Config unwired{};
    driver_exchange(board, unwired, board.nodes[1], pulse, rx);
    driver_exchange(board, unwired, board.nodes[1], pulse, rx);
    EXPECT_EQ(static_cast<std::int16_t>(rx[3] << 8 | rx[4]), 321);

    static BoardImage other;
    board_reset(other);
    static Config loop;
    loop = Config{};
    ASSERT_TRUE(parse_nodes(loop, "/dev/spidev0.0=loopback"));
    ASSERT_TRUE(board_setup(other, loop, 1));
    EXPECT_EQ(shown(other, loop), "node=/dev/spidev0.0 chip=loopback transfers=0 mode=0 bits=8 speed=500000\n");
}

// Each output's power state beside its code; an input under a
// high-impedance output shows its own value, one under a power-down
// resistor 0 V.
TEST(SimWires, ShowNamesEachOutputsPowerState)
{
    BoardImage& board = fresh_board();
    Dac8554& dac = board.nodes[0].chip.dac;
    dac8554_write(dac, 0x107F7D); // A at 2.5 V
    dac8554_write(dac, 0x11C000); // A: high-impedance
    dac8554_write(dac, 0x134000); // B: 1 kOhm to ground
    dac8554_write(dac, 0x158000); // C: 100 kOhm to ground
    dac8554_write(dac, 0x167F7D); // D at 2.5 V
    Ads1158& adc = board.nodes[1].chip.adc;
    adc.value[0x08] = 321;
    adc.value[0x09] = 555;
    static Config config;
    config = Config{};
    ASSERT_TRUE(parse_wires(config, "A=AIN0,B=AIN1,D=AIN2"));
    const std::string text = shown(board, config);
    EXPECT_NE(text.find("output=A code=0 volts=0.0000 power=hi-z\n"), std::string::npos) << text;
    EXPECT_NE(text.find("output=B code=0 volts=0.0000 power=1k\n"), std::string::npos) << text;
    EXPECT_NE(text.find("output=C code=0 volts=0.0000 power=100k\n"), std::string::npos) << text;
    EXPECT_NE(text.find("output=D code=32637 volts=2.5000 power=on\n"), std::string::npos) << text;
    EXPECT_NE(text.find("input=AIN0 counts=321 "), std::string::npos) << text;
    EXPECT_NE(text.find("input=AIN1 counts=0 "), std::string::npos) << text;
    EXPECT_NE(text.find("input=AIN2 counts=1776 "), std::string::npos) << text;
}

} // namespace
