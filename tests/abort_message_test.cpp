// SPDX-License-Identifier: MIT
// A failed device call ends the tools by SIGABRT after its message, also
// when standard output is a pipe whose reader has gone (a script's `head`,
// `| true`), and the lines printed before the failure come first where both
// streams reach the same place.
#include "sim_run.hpp"

#include <csignal>
#include <gtest/gtest.h>

namespace {

using simtest::Board;
using simtest::Outcome;
using simtest::RunOptions;

const std::string dacset = DACSET_PATH;
const std::string adcread = ADCREAD_PATH;

struct Case {
    const std::string* program;
    std::vector<std::string> args;
    const char* fault; // SPIDEV_SIM_FAIL, "" for none
    const char* message;
    const char* printed_before; // stdout before the failure
};

std::vector<Case> cases()
{
    return {
        {&dacset, {"-r", "5", "-D", "/dev/nope", "2", "2.5"}, "", "can't open device: No such file or directory\n",
            "running 5 loops\n"},
        {&dacset, {"-r", "5", "2", "2.5"}, "message@3=EIO", "can't send spi message: Input/output error\n",
            "running 5 loops\nspi mode: 1\nbits per word: 8\nmax speed: 1000000 Hz (1000 KHz)\n"},
        {&dacset, {"2", "2.5"}, "rd_speed=EBUSY", "can't get max speed hz: Device or resource busy\n", ""},
        {&adcread, {"-r", "3", "-D", "/dev/nope", "5"}, "", "can't open device: No such file or directory\n",
            "running 3 loops\n"},
        {&adcread, {"5"}, "message=EIO", "can't send spi message: Input/output error\n",
            "spi mode: 0\nbits per word: 8\nmax speed: 1000000 Hz (1000 KHz)\n"},
    };
}

RunOptions with_fault(const Case& c)
{
    RunOptions o;
    if (*c.fault != '\0')
        o.env = {{"SPIDEV_SIM_FAIL", c.fault}};
    return o;
}

TEST(AbortMessage, SurvivesAStandardOutputWhoseReaderHasGone)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back() + " " + c.fault);
        Board board;
        RunOptions o = with_fault(c);
        o.stdout_reader_gone = true;
        const Outcome r = board.run(*c.program, c.args, o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, SIGABRT) << "exit status " << r.exit_code;
        EXPECT_EQ(r.err, c.message);
    }
}

TEST(AbortMessage, FollowsTheLinesPrintedBeforeItOnASharedStream)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back() + " " + c.fault);
        Board board;
        RunOptions o = with_fault(c);
        o.stderr_to_stdout = true;
        const Outcome r = board.run(*c.program, c.args, o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, SIGABRT);
        EXPECT_EQ(r.out, std::string(c.printed_before) + c.message);
    }
}

} // namespace
