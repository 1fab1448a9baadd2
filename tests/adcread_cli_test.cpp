// SPDX-License-Identifier: MIT
// adcread as a person runs it: the real binary against the simulated board.
#include "sim_run.hpp"

#include <csignal>
#include <gtest/gtest.h>

namespace {

using simtest::Board;
using simtest::field;
using simtest::Outcome;
using simtest::RunOptions;

const std::string adcread = ADCREAD_PATH;

const std::string default_report = "spi mode: 0\nbits per word: 8\nmax speed: 1000000 Hz (1000 KHz)\n";

RunOptions with(std::vector<std::pair<std::string, std::string>> env)
{
    RunOptions o;
    o.env = std::move(env);
    return o;
}

std::string reading(int channel, const char* volts)
{
    return "the voltage of channel " + std::to_string(channel) + " is " + volts + "\n";
}

TEST(AdcreadUsage, UsageErrorsNeverTouchTheDevice)
{
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {{"0"}, ""},
        {{"17"}, ""},
        {{"abc"}, ""},
        {{"--", "-1"}, ""},
        {{"-l", "5"}, ""},
        {{"-b", "8"}, ""},
        {{}, "Not enough arguments\n"},
        {{"-s", "500000"}, "Not enough arguments\n"},
        // The usage text names the built-in default node, not the one given.
        {{"-D", "/dev/spidev1.3"}, "Not enough arguments\n"},
        {{"--device=/dev/spidev0.0", "17"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
        Board board;
        const Outcome r = board.run(adcread, c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, simtest::adcread_usage(adcread));
        EXPECT_TRUE(board.log().empty());
    }
    Board board;
    RunOptions renamed;
    renamed.argv0 = "./adc";
    const Outcome r = board.run(adcread, {"-x", "3"}, renamed);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.out, simtest::adcread_usage("./adc"));
}

// The poll passes over stale results and other channels' results and
// converts the first fresh result of the wanted one.
TEST(AdcreadPoll, FirstFreshResultOfTheChannelIsConverted)
{
    Board board;
    const Outcome r = board.run(adcread, {"5"},
        with({{"SPIDEV_SIM_REPLIES", "00000c7fff 00008b7fff 0000000000 ffffffffff 0000ec1bc1 00008c7fff"}}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, default_report + reading(5, "10.00"));
    const auto log = board.log();
    ASSERT_EQ(log.size(), 13u); // open, six requests, five transfers, close
    EXPECT_EQ(field(log[0], "path"), "/dev/spidev3.0");
    EXPECT_EQ(field(log[0], "flags"), "0x2");
    EXPECT_EQ(log[1], "ioctl fd=" + field(log[0], "fd") + " SPI_IOC_WR_MODE value=0");
    for (const auto& m : board.log("message")) {
        EXPECT_EQ(field(m, "tx"), "8030000000");
        EXPECT_EQ(field(m, "len"), "5");
    }
    EXPECT_EQ(log.back(), "close fd=" + field(log[0], "fd"));
}

TEST(AdcreadPoll, PrintedVoltsFollowTheTwoScales)
{
    const std::pair<const char*, const char*> cases[] = {
        {"0000", "0.00"},
        {"0001", "0.00"},
        {"0004", "0.01"},
        {"1bc1", "10.00"},
        {"7800", "43.24"},
        {"7fff", "46.12"},
        {"8000", "-43.24"},
        {"8800", "-40.53"},
        {"e265", "-10.00"},
        {"ffff", "-0.00"},
    };
    for (const auto& [result, volts] : cases) {
        SCOPED_TRACE(result);
        Board board;
        const Outcome r = board.run(adcread, {"1"}, with({{"SPIDEV_SIM_REPLIES", std::string("000088") + result}}));
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, default_report + reading(1, volts));
    }
}

// The chip model scans all sixteen inputs: a poll sees the others first.
TEST(AdcreadPoll, ReadsTheChipThroughItsScan)
{
    struct Case {
        const char* channel;
        const char* volts;
        std::size_t transfers;
    };
    const Case cases[] = {{"1", "-2.50", 2}, {"5", "10.00", 6}, {"16", "1.23", 17}, {"16abc", "1.23", 17}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        Board board;
        const Outcome r =
            board.run(adcread, {c.channel}, with({{"SPIDEV_SIM_ADC_INPUTS", "AIN0=-2.5V,AIN4=10V,AIN15=1.23V"}}));
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, default_report + reading(std::atoi(c.channel), c.volts));
        EXPECT_EQ(board.log("message").size(), c.transfers);
    }
    // Conversions that take three reads each.
    Board board;
    const Outcome r =
        board.run(adcread, {"2"}, with({{"SPIDEV_SIM_ADC_INPUTS", "AIN1=7105"}, {"SPIDEV_SIM_ADC_WAIT", "3"}}));
    EXPECT_EQ(r.out, default_report + reading(2, "10.00"));
    EXPECT_EQ(board.log("message").size(), 9u);
}

TEST(AdcreadPoll, RepeatGivesOneReadingPerPoll)
{
    Board board;
    const Outcome r = board.run(adcread, {"-r", "3", "7"},
        with({{"SPIDEV_SIM_REPLIES", "00008e1bc1 00000e0000 00008e0000 00008f1bc1 00008ee265"}}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(
        r.out, "running 3 loops\n" + default_report + reading(7, "10.00") + reading(7, "0.00") + reading(7, "-10.00"));
    EXPECT_EQ(board.log("message").size(), 5u);
}

// No fresh result of the channel within a second: a line on stderr, no
// reading, the device closed, status 2.
TEST(AdcreadPoll, BoundedWhenNoResultArrives)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        std::string readings;
    };
    const Case cases[] = {
        {{"5"}, {{"SPIDEV_SIM_NODES", "/dev/spidev3.0=zeros"}}, ""},
        {{"5"}, {{"SPIDEV_SIM_NODES", "/dev/spidev3.0=ones"}}, ""},
        {{"5"}, {{"SPIDEV_SIM_ADC_SCAN", "AIN0,AIN1,AIN5"}}, ""},
        {{"-n", "2", "5"}, {}, ""},
        {{"-r", "3", "5"}, {{"SPIDEV_SIM_NODES", "/dev/spidev3.0=zeros"}, {"SPIDEV_SIM_REPLIES", "00008c1bc1"}},
            reading(5, "10.00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.env.empty() ? "" : " " + c.env.front().second));
        Board board;
        RunOptions o = with(c.env);
        o.env.emplace_back("SPIDEV_SIM_LOG_MESSAGES", "20");
        const Outcome r = board.run(adcread, c.args, o);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, "no fresh result of channel 5 from /dev/spidev3.0 within 1 second\n");
        const std::string announced = c.args.front() == "-r" ? "running 3 loops\n" : "";
        EXPECT_EQ(r.out, announced + default_report + c.readings);
        EXPECT_GE(r.elapsed.count(), 1000);
        EXPECT_LT(r.elapsed.count(), 10000);
        const auto log = board.log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "close fd=" + field(log.front(), "fd"));
    }
}

TEST(AdcreadOptions, TransferLengthAndMode)
{
    struct Case {
        std::vector<std::string> args;
        const char* len;
    };
    for (const Case& c :
        {Case{{"-n", "512", "3"}, "512"}, Case{{"-n", "600", "3"}, "512"}, Case{{"-n", "4", "3"}, "4"}}) {
        SCOPED_TRACE(c.args[1]);
        Board board;
        const Outcome r = board.run(adcread, c.args, with({{"SPIDEV_SIM_REPLIES", "00008a1bc1"}}));
        EXPECT_EQ(r.exit_code, 0);
        const auto messages = board.log("message");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(field(messages[0], "len"), c.len);
        const std::string tx = field(messages[0], "tx");
        EXPECT_EQ(tx, "8030" + std::string(tx.size() - 4, '0'));
        // With 4 bytes the low result byte is not clocked in and stays 0.
        EXPECT_EQ(r.out, default_report + reading(3, std::string(c.len) == "4" ? "9.73" : "10.00"));
    }
    // The mode written is always 0; the report shows what the driver reads back.
    Board board;
    const Outcome r = board.run(adcread, {"-s", "250000", "3"},
        with({{"SPIDEV_SIM_REPLIES", "00008a1bc1"}, {"SPIDEV_SIM_READBACK", "mode=2"}}));
    EXPECT_EQ(r.out, "spi mode: 2\nbits per word: 8\nmax speed: 250000 Hz (250 KHz)\n" + reading(3, "10.00"));
    EXPECT_EQ(board.log("ioctl")[0], "ioctl fd=" + field(board.log()[0], "fd") + " SPI_IOC_WR_MODE value=0");
}

TEST(AdcreadDriver, FailuresAbortWithTheirMessage)
{
    struct Case {
        const char* fault;
        const char* message;
        bool report;
    };
    const Case cases[] = {
        {"open=ENOENT", "can't open device: No such file or directory\n", false},
        {"wr_mode=EINVAL", "can't set spi mode: Invalid argument\n", false},
        {"rd_speed=EIO", "can't get max speed hz: Input/output error\n", false},
        {"message@4=EIO", "can't send spi message: Input/output error\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Board board;
        const Outcome r = board.run(adcread, {"9"}, with({{"SPIDEV_SIM_FAIL", c.fault}}));
        EXPECT_EQ(r.signal, SIGABRT);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, c.report ? default_report : "");
        EXPECT_TRUE(board.log("close").empty());
    }
}

} // namespace
