// dacset as a person runs it: the real binary against the simulated board.
#include "sim_run.hpp"

#include <csignal>
#include <gtest/gtest.h>

namespace {

using simtest::Board;
using simtest::field;
using simtest::Outcome;
using simtest::RunOptions;

const std::string dacset = DACSET_PATH;

std::string settings_report(unsigned mode, unsigned bits, unsigned speed)
{
    return "spi mode: " + std::to_string(mode) + "\nbits per word: " + std::to_string(bits) +
        "\nmax speed: " + std::to_string(speed) + " Hz (" + std::to_string(speed / 1000) + " KHz)\n";
}

const std::string default_report = settings_report(1, 8, 1000000);

void expect_usage(const Outcome& r, const std::string& stderr_text, const std::string& prefix = "")
{
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, prefix + simtest::dacset_usage(dacset));
    if (stderr_text == "*")
        EXPECT_FALSE(r.err.empty()) << "expected the option scanner's diagnostic";
    else
        EXPECT_EQ(r.err, stderr_text);
}

TEST(DacsetUsage, TextIsExactAndNamesTheProgramAsInvoked)
{
    Board board;
    RunOptions renamed;
    renamed.argv0 = "/opt/board tools/dacset-v2";
    const Outcome r = board.run(dacset, {"-l"}, renamed);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, simtest::dacset_usage("/opt/board tools/dacset-v2"));
    EXPECT_TRUE(board.log().empty());
}

// Options that end the run with the usage text, before any device access.
TEST(DacsetUsage, UnhandledAndUnknownOptions)
{
    struct Case {
        std::vector<std::string> args;
        const char* err; // "*": the scanner's diagnostic, whatever its words
    };
    const Case cases[] = {
        {{"-l", "2", "2.5"}, ""},
        {{"-H", "2", "2.5"}, ""},
        {{"-3", "2", "2.5"}, ""},
        {{"-q", "2", "2.5"}, ""},
        {{"-O", "-L", "-C"}, ""},
        {{"-N"}, ""},
        {{"-R", "2", "2.5"}, ""},
        {{"-b", "8"}, ""},
        {{"-x", "2", "2.5"}, "*"},
        {{"-h"}, "*"},
        {{"--help"}, "*"},
        {{"--de", "/dev/spidev1.3", "2", "2.5"}, "*"},
        {{"2", "2.5", "-D"}, "*"},
        {{"1", "-0.5"}, "*"},
        {{"--speed"}, "*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        Board board;
        expect_usage(board.run(dacset, c.args), c.err);
        EXPECT_TRUE(board.log().empty());
    }
}

TEST(DacsetUsage, MissingArguments)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"2"}, {"-s", "500000", "2"}}) {
        Board board;
        expect_usage(board.run(dacset, args), "Not enough arguments\n");
        EXPECT_TRUE(board.log().empty());
    }
    Board board;
    expect_usage(board.run(dacset, {"-r", "5"}), "Not enough arguments\n", "running 5 loops\n");
}

// The usage text names the built-in default node, never the one -D gave.
TEST(DacsetUsage, NamesTheDefaultDeviceAfterDeviceOption)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-D", "/dev/spidev0.0"},
        {"--device=/dev/spidev3.0", "9", "1"},
        {"-D", "/dev/spidev2.1", "-q", "1", "1"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        Board board;
        const Outcome r = board.run(dacset, args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, simtest::dacset_usage(dacset));
        EXPECT_NE(r.out.find("(default /dev/spidev1.3)\n"), std::string::npos);
        EXPECT_TRUE(board.log().empty());
    }
}

TEST(DacsetUsage, RangeErrorsNeverTouchTheDevice)
{
    const std::vector<std::vector<std::string>> cases = {
        {"0", "1"},
        {"5", "1"},
        {"abc", "1"},
        {"-1", "1"},
        {"--", "1", "-0.5"},
        {"--", "4", "-1e-30"},
        {"1", "nan"},
        {"1", "NAN"},
        {"1", "-nan"},
        {"--", "1", "-inf"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        Board board;
        const Outcome r = board.run(dacset, args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, simtest::dacset_usage(dacset));
        EXPECT_TRUE(board.log().empty());
    }
}

// A completed run: what it prints, what reaches the driver, what the chip holds.
TEST(DacsetRun, SetsTheOutputAndReportsIt)
{
    struct Case {
        std::vector<std::string> args;
        unsigned channel;
        const char* tx;
        std::uint16_t code;
        const char* report;
    };
    const Case cases[] = {
        {{"2", "2.5"}, 1, "227f7d", 0x7F7D, "DAC 2 set to 2.50 volts\n"},
        {{"1", "0"}, 0, "200000", 0, "DAC 1 set to 0.00 volts\n"},
        {{"4", "5.02"}, 3, "26ffff", 0xFFFF, "DAC 4 set to 5.02 volts\n"},
        {{"3", "6"}, 2, "24ffff", 0xFFFF, "DAC 3 set to 5.02 volts\n"},
        {{"3", "inf"}, 2, "24ffff", 0xFFFF, "DAC 3 set to 5.02 volts\n"},
        {{"2", "2.51"}, 1, "227fff", 0x7FFF, "DAC 2 set to 2.51 volts\n"},
        {{"2", "1.4969"}, 1, "224c55", 0x4C55, "DAC 2 set to 1.50 volts\n"},
        {{"2", "abc"}, 1, "220000", 0, "DAC 2 set to 0.00 volts\n"},
        {{"--", "2", "-0"}, 1, "220000", 0, "DAC 2 set to -0.00 volts\n"},
        {{"1.9", "3.3V"}, 0, "20a849", 0xA849, "DAC 1 set to 3.30 volts\n"},
        {{"2", "2.5", "7", "junk"}, 1, "227f7d", 0x7F7D, "DAC 2 set to 2.50 volts\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Board board;
        const Outcome r = board.run(dacset, c.args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, default_report + "1 cycles run\n" + c.report);

        const auto log = board.log();
        ASSERT_EQ(log.size(), 9u);
        EXPECT_EQ(log[0].rfind("open path=/dev/spidev1.3 flags=0x2 fd=", 0), 0u) << log[0];
        const std::string fd = field(log[0], "fd");
        const std::string expected_requests[] = {
            "SPI_IOC_WR_MODE value=1",
            "SPI_IOC_RD_MODE value=1",
            "SPI_IOC_WR_BITS_PER_WORD value=8",
            "SPI_IOC_RD_BITS_PER_WORD value=8",
            "SPI_IOC_WR_MAX_SPEED_HZ value=1000000",
            "SPI_IOC_RD_MAX_SPEED_HZ value=1000000",
        };
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_EQ(log[1 + i], "ioctl fd=" + fd + " " + expected_requests[i]);
        const std::string& m = log[7];
        EXPECT_EQ(field(m, "fd"), fd);
        EXPECT_EQ(field(m, "n"), "1");
        EXPECT_EQ(field(m, "len"), "3");
        EXPECT_EQ(field(m, "speed_hz"), "1000000");
        EXPECT_EQ(field(m, "delay_usecs"), "0");
        EXPECT_EQ(field(m, "bits_per_word"), "8");
        EXPECT_EQ(field(m, "cs_change"), "0");
        EXPECT_EQ(field(m, "tail"), "00000000");
        EXPECT_EQ(field(m, "tx"), c.tx);
        EXPECT_EQ(log[8], "close fd=" + fd);

        const sim::Board state = board.state();
        EXPECT_EQ(state.nodes[0].chip.dac.output[c.channel], c.code);
        EXPECT_EQ(state.nodes[0].mode, 1);
    }
}

TEST(DacsetRun, TraceOfRepeatedCycles)
{
    const std::string line(40, '.');
    const std::pair<const char*, std::string> cases[] = {
        {"1", "1 cycles run\n"},
        {"25", "..25 cycles run\n"},
        {"400", line + "\n400 cycles run\n"},
        {"1000", line + "\n" + line + "\n" + std::string(20, '.') + "1000 cycles run\n"},
    };
    for (const auto& [count, trace] : cases) {
        SCOPED_TRACE(count);
        Board board;
        const Outcome r = board.run(dacset, {"-r", count, "2", "2.5"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(
            r.out, "running " + std::string(count) + " loops\n" + default_report + trace + "DAC 2 set to 2.50 volts\n");
        const auto messages = board.log("message");
        EXPECT_EQ(messages.size(), std::stoul(count));
        for (const auto& m : messages)
            ASSERT_EQ(field(m, "tx"), "227f7d");
        EXPECT_EQ(board.state().nodes[0].transfers, std::stoul(count));
    }
}

TEST(DacsetOptions, RepeatOptionIsAnnouncedEachTimeAndTheLastCounts)
{
    Board board;
    const Outcome r = board.run(dacset, {"-r", "3", "1", "1", "--repeat=4", "-r", "0", "--rep", "2"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
        "running 3 loops\nrunning 4 loops\nrunning 1 loops\nrunning 2 loops\n" + default_report +
            "2 cycles run\nDAC 1 set to 1.00 volts\n");
    EXPECT_EQ(board.log("message").size(), 2u);
}

// A negative count wraps to a count above 2^31: announced signed, and the run
// goes on past it (stopped here by a failing transfer).
TEST(DacsetOptions, NegativeRepeatCountWraps)
{
    Board board;
    RunOptions o;
    o.env = {{"SPIDEV_SIM_FAIL", "message@15=EIO"}};
    const Outcome r = board.run(dacset, {"-r", "-5", "2", "2.5"}, o);
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_EQ(r.out, "running -5 loops\n" + default_report + ".");
    EXPECT_EQ(r.err, "can't send spi message: Input/output error\n");
}

TEST(DacsetOptions, SpeedDelayDeviceAndLength)
{
    struct Case {
        std::vector<std::string> args;
        const char* key;
        std::string value;
    };
    const Case cases[] = {
        {{"-s", "500000", "2", "2.5"}, "speed_hz", "500000"},
        {{"--speed", "500000", "2", "2.5"}, "speed_hz", "500000"},
        {{"--speed=500000", "2", "2.5"}, "speed_hz", "500000"},
        {{"--spe=500000", "2", "2.5"}, "speed_hz", "500000"},
        {{"2", "2.5", "-s", "500000"}, "speed_hz", "500000"},
        {{"-s", "2000000000", "2", "2.5"}, "speed_hz", "2000000000"},
        {{"-d", "70000", "2", "2.5"}, "delay_usecs", "4464"},
        {{"--delay=-65535", "2", "2.5"}, "delay_usecs", "1"},
        {{"-n", "4", "2", "2.5"}, "tx", "227f7d00"},
        {{"-n", "1", "2", "2.5"}, "tx", "22"},
        {{"-n", "0", "2", "2.5"}, "len", "38"},
        {{"-n", "512", "2", "2.5"}, "tx", "227f7d" + std::string(509 * 2, '0')},
        {{"-n", "600", "2", "2.5"}, "len", "512"},
        {{"-n", "-1", "2", "2.5"}, "len", "512"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Board board;
        const Outcome r = board.run(dacset, c.args);
        EXPECT_EQ(r.exit_code, 0);
        const auto messages = board.log("message");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(field(messages[0], c.key), c.value);
        if (std::string(c.key) == "tx") {
            EXPECT_EQ(field(messages[0], "len"), std::to_string(c.value.size() / 2));
        }
    }
    for (const char* option : {"--device=/dev/spidev0.0", "--device /dev/spidev0.0", "--dev /dev/spidev0.0",
             "-D /dev/spidev0.0", "-D/dev/spidev0.0"}) {
        SCOPED_TRACE(option);
        Board board;
        RunOptions o;
        o.env = {{"SPIDEV_SIM_NODES", "/dev/spidev0.0=dac8554"}};
        std::vector<std::string> args;
        const std::string text = option;
        if (const auto space = text.find(' '); space != std::string::npos)
            args = {text.substr(0, space), text.substr(space + 1)};
        else
            args = {text};
        args.insert(args.end(), {"1", "1"});
        const Outcome r = board.run(dacset, args, o);
        EXPECT_EQ(r.exit_code, 0);
        ASSERT_FALSE(board.log().empty());
        EXPECT_EQ(field(board.log()[0], "path"), "/dev/spidev0.0");
    }
}

// The settings report and every transfer carry what the driver read back
// (a word size other than 8 splits the 3-byte word: see the next test).
TEST(DacsetDriver, ReadBackValuesReplaceTheSettings)
{
    Board board;
    RunOptions o;
    o.env = {{"SPIDEV_SIM_READBACK", "mode=3,bits=8,speed=99999"}};
    const Outcome r = board.run(dacset, {"-r", "2", "2", "2.5"}, o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "running 2 loops\n" + settings_report(3, 8, 99999) + "2 cycles run\nDAC 2 set to 2.50 volts\n");
    const auto messages = board.log("message");
    EXPECT_EQ(messages.size(), 2u);
    for (const auto& m : messages) {
        EXPECT_EQ(field(m, "speed_hz"), "99999");
        EXPECT_EQ(field(m, "bits_per_word"), "8");
    }
}

// A word size read back that does not divide the 3-byte transfer: the
// message is refused as the kernel refuses it (EINVAL), nothing reaches the chip.
TEST(DacsetDriver, ReadBackWordSizeThatSplitsTheTransferIsRefused)
{
    Board board;
    RunOptions o;
    o.env = {{"SPIDEV_SIM_READBACK", "bits=16"}};
    const Outcome r = board.run(dacset, {"2", "2.5"}, o);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("can't send spi message: Invalid argument"), std::string::npos) << r.err;
    EXPECT_EQ(board.state().nodes[0].chip.dac.output[1], 0);
}

TEST(DacsetDriver, SpeedsAboveTwoToThe31AreReportedUnsigned)
{
    Board board;
    const Outcome r = board.run(dacset, {"-s", "-1", "1", "1"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, settings_report(1, 8, 4294967295u) + "1 cycles run\nDAC 1 set to 1.00 volts\n");
}

TEST(DacsetDriver, StandardInputClosedGivesDescriptorZero)
{
    Board board;
    RunOptions o;
    o.close_stdin = true;
    const Outcome r = board.run(dacset, {"2", "2.5"}, o);
    EXPECT_EQ(r.exit_code, 0);
    const auto log = board.log();
    ASSERT_EQ(log.size(), 9u);
    EXPECT_EQ(field(log[0], "fd"), "0");
    EXPECT_EQ(log[8], "close fd=0");
}

// Each failing system call: its message with the system's reason, death by
// SIGABRT, nothing printed or requested after it.
TEST(DacsetDriver, FailuresAbortWithTheirMessage)
{
    struct Case {
        const char* fault;
        const char* message;
        std::size_t events; // log lines, the failing one included
        bool report; // settings report printed before the failure
    };
    const Case cases[] = {
        {"open=EACCES", "can't open device: Permission denied\n", 1, false},
        {"wr_mode=EINVAL", "can't set spi mode: Invalid argument\n", 2, false},
        {"rd_mode=EIO", "can't get spi mode: Input/output error\n", 3, false},
        {"wr_bits=EINVAL", "can't set bits per word: Invalid argument\n", 4, false},
        {"rd_bits=ENODEV", "can't get bits per word: No such device\n", 5, false},
        {"wr_speed=EINVAL", "can't set max speed hz: Invalid argument\n", 6, false},
        {"rd_speed=EBUSY", "can't get max speed hz: Device or resource busy\n", 7, false},
        {"message=EIO", "can't send spi message: Input/output error\n", 8, true},
        {"message@3=ETIMEDOUT", "can't send spi message: Connection timed out\n", 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Board board;
        RunOptions o;
        o.env = {{"SPIDEV_SIM_FAIL", c.fault}};
        const Outcome r = board.run(dacset, {"-r", "5", "2", "2.5"}, o);
        EXPECT_EQ(r.signal, SIGABRT);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "running 5 loops\n" + (c.report ? default_report : std::string()));
        const auto log = board.log();
        ASSERT_EQ(log.size(), c.events);
        EXPECT_NE(log.back().find(" error="), std::string::npos) << log.back();
    }
}

TEST(DacsetDriver, MissingNodeAndDriverRefusals)
{
    {
        Board board;
        const Outcome r = board.run(dacset, {"-D", "/dev/spidev9.9", "2", "2.5"});
        EXPECT_EQ(r.signal, SIGABRT);
        EXPECT_EQ(r.err, "can't open device: No such file or directory\n");
        EXPECT_EQ(r.out, "");
    }
    {
        // The driver refuses a speed of 0, which -s with no number gives.
        Board board;
        const Outcome r = board.run(dacset, {"-s", "abc", "2", "2.5"});
        EXPECT_EQ(r.signal, SIGABRT);
        EXPECT_EQ(r.err, "can't set max speed hz: Invalid argument\n");
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
