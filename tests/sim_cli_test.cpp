// SPDX-License-Identifier: MIT
// The simulator as people use it: the launcher, the tools and a probe
// program on one board, in parallel and in turn, through paths, shell
// redirections, dd, signals, damaged board files and bad settings.
#include "sim_run.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using simtest::Board;
using simtest::Outcome;
using simtest::RunOptions;

const std::string dacset = DACSET_PATH;
const std::string adcread = ADCREAD_PATH;
const std::string launcher = LAUNCHER_PATH;
const std::string probe = PROBE_PATH;

// The launcher and shells run host programs: not under an emulator.
bool emulated()
{
    const char* e = std::getenv("SPI_TOOLS_EMULATOR");
    return e != nullptr && *e != '\0';
}
#define NATIVE_ONLY()                                                                                                  \
    if (emulated())                                                                                                    \
    GTEST_SKIP() << "runs host shells and the launcher"

Outcome launch(const std::vector<std::string>& args, RunOptions options = {})
{
    options.preload = false;
    return simtest::run(launcher, args, options);
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Value of `key=` on the line of --show output that starts with `head`.
std::string shown(const std::string& text, const std::string& head, const std::string& key)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(head, 0) == 0)
            return simtest::field(" " + line, key);
    return "";
}

std::string show(const std::string& state)
{
    const Outcome r = launch({"--state", state, "--show"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

// --- settings ----------------------------------------------------------------

TEST(SimLauncherSettings, BadSettingsStopBeforeTheCommand)
{
    NATIVE_ONLY();
    Board board;
    const std::string ran = board.dir() + "/ran";
    struct Case {
        std::vector<std::string> options;
        std::vector<std::pair<std::string, std::string>> env;
        std::string named; // in the message
        std::string value; // in the message
    };
    const Case cases[] = {
        {{"--input", "AIN4=nanV"}, {}, "--input", "AIN4=nanV"},
        {{}, {{"SPIDEV_SIM_ADC_INPUTS", "AIN4=nanV"}}, "SPIDEV_SIM_ADC_INPUTS", "AIN4=nanV"},
        {{"--input", "AIN4=0x-10"}, {}, "--input", "0x-10"},
        {{}, {{"SPIDEV_SIM_ADC_INPUTS", "AIN4=0x-10"}}, "SPIDEV_SIM_ADC_INPUTS", "0x-10"},
        {{"--input", "AIN4=1.5Vx"}, {}, "--input", "1.5Vx"},
        {{}, {{"SPIDEV_SIM_NO_DELAY", "no"}}, "SPIDEV_SIM_NO_DELAY", "no"},
        {{}, {{"SPIDEV_SIM_REALTIME", "yes"}}, "SPIDEV_SIM_REALTIME", "yes"},
        {{"--wait", "3x"}, {}, "--wait", "3x"},
        {{}, {{"SPIDEV_SIM_ADC_WAIT", "-1"}}, "SPIDEV_SIM_ADC_WAIT", "-1"},
        {{"--scan", "AIN1,AIN42"}, {}, "--scan", "AIN42"},
        {{"--scan", "AIN1,25"}, {}, "--scan", "'AIN1,25': no multiplexer register selects channel ID 25 (19h)"},
        {{}, {{"SPIDEV_SIM_ADC_SCAN", "8 31"}}, "SPIDEV_SIM_ADC_SCAN",
            "'8 31': no multiplexer register selects "
            "channel ID 31 (1Fh)"},
        {{"--supply", "5501"}, {}, "--supply", "'5501': AVDD - AVSS in mV is a whole number from 0 to 5500"},
        {{}, {{"SPIDEV_SIM_ADC_SUPPLY", "4.2"}}, "SPIDEV_SIM_ADC_SUPPLY", "'4.2': AVDD"},
        {{"--reference", "499"}, {}, "--reference", "'499': VREF in mV is a whole number from 500 to 5500"},
        {{}, {{"SPIDEV_SIM_ADC_REFERENCE", "2.5V"}}, "SPIDEV_SIM_ADC_REFERENCE", "'2.5V': VREF"},
        {{"--temperature", "25.125"}, {}, "--temperature",
            "'25.125': the die temperature in degC is a number from -40 to 125 with at most two decimals"},
        {{}, {{"SPIDEV_SIM_ADC_TEMPERATURE", "130"}}, "SPIDEV_SIM_ADC_TEMPERATURE", "'130': the die temperature"},
        {{"--readback", "mood=1"}, {}, "--readback", "mood=1"},
        {{}, {{"SPIDEV_SIM_READBACK", "speed=-5"}}, "SPIDEV_SIM_READBACK", "speed=-5"},
        {{"--fail", "message@0"}, {}, "--fail", "message@0"},
        {{}, {{"SPIDEV_SIM_FAIL", "explode"}}, "SPIDEV_SIM_FAIL", "explode"},
        {{"--node", "/dev/x=eeprom"}, {}, "--node", "eeprom"},
        {{"--replies", "0g"}, {}, "--replies", "0g"},
        {{"--wire", "E=AIN0"}, {}, "--wire", "E=AIN0"},
        {{}, {{"SPIDEV_SIM_WIRES", "A=AIN16"}}, "SPIDEV_SIM_WIRES", "A=AIN16"},
        {{"--wire", "A=AIN0", "--wire", "B=AIN0"}, {}, "--wire", "A=AIN0,B=AIN0"},
        {{"--wire", "A=AIN3", "--input", "AIN3=1V"}, {}, "AIN3", "wired"},
        {{"--input", "4=1V"}, {}, "--input", "4=1V"},
        {{"--input", "AIN1=sine:amplitud=5"}, {}, "--input", "AIN1: bad field"},
        {{}, {{"SPIDEV_SIM_ADC_INPUTS", "AIN2=ramp:frequency=2000000"}}, "SPIDEV_SIM_ADC_INPUTS",
            "AIN2: bad frequency"},
        {{"--input", "AIN3=sawtooth:amplitude=5"}, {}, "--input", "AIN3: bad shape"},
        {{"--wire", "A=AIN3", "--input", "AIN3=sine:amplitude=5"}, {}, "AIN3", "wired"},
        {{"--clock", "fast"}, {}, "--clock", "'fast': the board clock is off, wire or real"},
        {{}, {{"SPIDEV_SIM_ADC_START", "up"}}, "SPIDEV_SIM_ADC_START", "'up': the START pin is low or high"},
        {{"--fclk", "999999"}, {}, "--fclk", "fCLK in Hz is a whole number from 1000000 to 16000000"},
        {{"--log-messages", "lots"}, {}, "--log-messages", "lots"},
        {{"--log", board.dir() + "/no/such/folder/log"}, {}, "--log", "no/such/folder"},
        {{}, {{"SPIDEV_SIM_LOG", board.dir() + "/no/such/log"}}, "SPIDEV_SIM_LOG", "no/such/log"},
        {{"--trace", board.dir() + "/no/such/folder/trace"}, {}, "--trace", "no/such/folder"},
        {{}, {{"SPIDEV_SIM_TRACE", board.dir() + "/no/such/trace"}}, "SPIDEV_SIM_TRACE", "no/such/trace"},
        {{"--state", board.dir() + "/no/such/board"}, {}, "board", "no/such/board"},
        {{}, {{"SPIDEV_SIM_INPUT", "AIN1=5"}}, "SPIDEV_SIM_INPUT", "AIN1=5"},
        {{"--frobnicate"}, {}, "--frobnicate", "unknown option"},
        {{"--wait"}, {}, "--wait", "'--'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--", "touch", ran});
        RunOptions options;
        options.env = c.env;
        const Outcome r = launch(args, options);
        const std::string what = c.named + " " + c.value;
        EXPECT_EQ(r.exit_code, 125) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.value), std::string::npos) << what << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(ran)) << what;
        // The library refuses the same variables in a process of its own.
        if (!c.env.empty()) {
            RunOptions direct;
            direct.env = c.env;
            const Outcome d = simtest::run(dacset, {"1", "1"}, direct);
            EXPECT_EQ(d.exit_code, 125) << what << ": " << d.err;
            EXPECT_NE(d.err.find(c.value), std::string::npos) << what << ": " << d.err;
            EXPECT_EQ(d.out, "") << what;
        }
    }
}

TEST(SimLauncherSettings, OptionsOverrideVariablesAndNoVariableIsDropped)
{
    NATIVE_ONLY();
    RunOptions fail_messages;
    fail_messages.env = {{"SPIDEV_SIM_FAIL", "message"}};
    const Outcome failed = launch({"--quiet", "--", dacset, "2", "2.5"}, fail_messages);
    EXPECT_EQ(failed.exit_code, 128 + SIGABRT) << failed.err;
    EXPECT_NE(failed.err.find("can't send spi message"), std::string::npos) << failed.err;

    RunOptions inputs;
    inputs.env = {{"SPIDEV_SIM_ADC_INPUTS", "AIN0=100,AIN1=7105"}};
    const Outcome r =
        launch({"--quiet", "--input", "AIN0=-7579", "--", "sh", "-c", adcread + " 1; " + adcread + " 2"}, inputs);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("the voltage of channel 1 is -10.00"), std::string::npos) << r.out;
    // The option replaced the variable as a whole, as two options would.
    EXPECT_NE(r.out.find("the voltage of channel 2 is 0.00"), std::string::npos) << r.out;
}

// --- the board file ------------------------------------------------------------

TEST(SimBoardFiles, NonBoardsAreRefusedAndLeftAlone)
{
    NATIVE_ONLY();
    Board board;
    const std::string good = board.dir() + "/good";
    ASSERT_EQ(launch({"--state", good, "--quiet", "--", dacset, "1", "1"}).exit_code, 0);
    const std::string board_bytes = slurp(good);
    ASSERT_GT(board_bytes.size(), 1000u);

    const auto damaged = [&](std::size_t at, char value) {
        std::string bytes = board_bytes;
        bytes[at] = value;
        return bytes;
    };
    const std::pair<std::string, std::string> files[] = {
        {"notes.txt", "hello, these are my notes\n"},
        {"truncated", board_bytes.substr(0, board_bytes.size() / 2)},
        {"longer", board_bytes + "x"},
        {"magic", damaged(0, 'X')},
        {"version", damaged(4, 9)},
    };
    for (const auto& [name, bytes] : files) {
        const std::string path = board.dir() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        const Outcome r = launch({"--state", path, "--", dacset, "1", "1"});
        EXPECT_EQ(r.exit_code, 125) << name << ": " << r.err;
        EXPECT_NE(r.err.find(path), std::string::npos) << name << ": " << r.err;
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(slurp(path), bytes) << name;
        RunOptions direct;
        direct.env = {{"SPIDEV_SIM_STATE", path}};
        const Outcome d = simtest::run(adcread, {"1"}, direct);
        EXPECT_EQ(d.exit_code, 125) << name << ": " << d.err;
        EXPECT_EQ(d.signal, 0) << name;
        EXPECT_EQ(slurp(path), bytes) << name;
        EXPECT_EQ(launch({"--state", path, "--show"}).exit_code, 125) << name;
    }
    // An empty file is a fresh board.
    const std::string empty = board.dir() + "/empty";
    std::ofstream(empty).close();
    EXPECT_EQ(launch({"--state", empty, "--quiet", "--", dacset, "1", "1"}).exit_code, 0);
    EXPECT_EQ(shown(show(empty), "output=A", "code"), "13054");
}

// A board file of version 5 (the oldest this version reads), made by that
// version: --show reads it with every node, output, input, register and
// board setting as that version showed them, and leaves it alone.
TEST(SimBoardFiles, Version5BoardIsShownAsItWas)
{
    Board board;
    const std::string fixture = std::string(FIXTURES_DIR) + "/board-v5";
    const std::string path = board.dir() + "/board";
    std::filesystem::copy_file(fixture, path);
    const std::string shown_then = slurp(fixture + ".show");
    ASSERT_NE(shown_then.find("chip=loopback"), std::string::npos);
    EXPECT_EQ(show(path), shown_then);
    EXPECT_EQ(slurp(path), slurp(fixture));
}

// The first run on it keeps it as this version's file, and leaves what that
// version's own run would have left.
TEST(SimBoardFiles, Version5BoardIsKeptByTheFirstRun)
{
    NATIVE_ONLY();
    Board board;
    const std::string fixture = std::string(FIXTURES_DIR) + "/board-v5";
    const std::string path = board.dir() + "/board";
    std::filesystem::copy_file(fixture, path);
    // A run of dacset 1 1 with the settings the board was made with.
    std::vector<std::string> args{"--state", path};
    std::istringstream settings(slurp(fixture + ".args"));
    for (std::string line; std::getline(settings, line);)
        args.push_back(line);
    for (const std::string& word :
        {std::string("--quiet"), std::string("--"), dacset, std::string("1"), std::string("1")})
        args.push_back(word);
    const Outcome r = launch(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string bytes = slurp(path);
    ASSERT_GE(bytes.size(), 8u);
    std::uint32_t version = 0;
    std::memcpy(&version, bytes.data() + 4, sizeof version);
    EXPECT_EQ(version, sim::board_version);

    // What that version's own run left (board-v5.after.show).
    EXPECT_EQ(show(path), slurp(fixture + ".after.show"));
}

TEST(SimBoardFiles, InconsistentChipStateNeverCrashesATool)
{
    NATIVE_ONLY();
    Board board;
    const std::string path = board.dir() + "/board";
    // A board with a conversion pending on the ADC.
    ASSERT_EQ(launch({"--state", path, "--quiet", "--", adcread, "1"}).exit_code, 0);
    const simtest::Board& b = board;
    static_cast<void>(b);
    std::string bytes = slurp(path);
    // Every byte of the ADC node's chip state set to 0xFF in turn.
    const std::size_t node_size = sizeof(sim::NodeState);
    const std::size_t adc_node = offsetof(sim::BoardImage, nodes) + node_size;
    int refused = 0;
    for (std::size_t at = adc_node + 128; at < adc_node + node_size; at += 7) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(0xFF);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
        const Outcome r = launch({"--state", path, "--quiet", "--", adcread, "-r", "3", "1"});
        EXPECT_EQ(r.signal, 0) << at;
        EXPECT_FALSE(r.timed_out) << at;
        EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 125 || r.exit_code == 128 + SIGABRT) << at << ": " << r.err;
        if (r.exit_code == 125) {
            ++refused;
            EXPECT_EQ(slurp(path), damaged) << at;
        }
    }
    // A board of this version is repaired, never refused.
    EXPECT_EQ(refused, 0);
}

// A run killed at any instant while alone on its board file leaves a board
// the next run takes, with what the dead run did kept. The run writes two
// multiplexer registers (each write rescans the auto-scan) in a loop;
// it is stopped at seeded instants, and the board file as each stop finds
// it is what a kill there leaves (the last stop is a kill). On each of
// those files the next run must succeed, with the run's registers, an input
// and a DAC output kept. Under an emulator the run and the next ones are
// that ABI's. SPI_TOOLS_KILL_SEED replays a seed.
TEST(SimBoardFiles, KilledRunsLoseNoBoard)
{
    const char* seed_text = std::getenv("SPI_TOOLS_KILL_SEED");
    const unsigned long seed = seed_text != nullptr ? std::strtoul(seed_text, nullptr, 10) : 20261217UL;
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    Board board;
    const std::string path = board.dir() + "/board";
    const auto settings = [](const std::string& file) {
        RunOptions options;
        options.env = {{"SPIDEV_SIM_STATE", file}, {"SPIDEV_SIM_ADC_INPUTS", "AIN4=1234"}};
        options.timeout = std::chrono::milliseconds(60000);
        return options;
    };
    const Outcome first = simtest::run(dacset, {"1", "1"}, settings(path));
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const simtest::Started writer_run = simtest::start(probe, {"wreg", "/dev/spidev3.0"}, settings(path));
    ASSERT_GT(writer_run.pid, 0);
    // The writer's pid, once its first WREG is in (bounded: 30 s).
    std::string line;
    pollfd ready{writer_run.out, POLLIN, 0};
    for (char c = 0;
         line.find('\n') == std::string::npos && poll(&ready, 1, 30000) == 1 && read(writer_run.out, &c, 1) == 1;)
        line += c;
    close(writer_run.out);
    const pid_t writer = line.rfind("writing ", 0) == 0 ? std::stoi(line.substr(8)) : 0;
    const auto stopped = [writer] {
        for (int i = 0; i < 10000; ++i) {
            const std::string stat = slurp("/proc/" + std::to_string(writer) + "/stat");
            const std::size_t end = stat.rfind(')');
            if (end != std::string::npos && end + 2 < stat.size() && (stat[end + 2] == 'T' || stat[end + 2] == 'Z'))
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return false;
    };
    constexpr int stops = 60;
    std::vector<std::string> left;
    std::vector<std::string> when;
    for (int k = 0; writer > 0 && k < stops; ++k) {
        const unsigned delay_us = random() % 3000;
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        when.push_back("seed " + std::to_string(seed) + ", stop " + std::to_string(k) + " after " +
            std::to_string(delay_us) + " us");
        if (k + 1 == stops)
            break; // the last one is a kill
        kill(writer, SIGSTOP);
        if (!stopped())
            break;
        left.push_back(slurp(path));
        kill(writer, SIGCONT);
    }
    kill(writer > 0 ? writer : writer_run.pid, SIGKILL);
    int status = 0;
    waitpid(writer_run.pid, &status, 0);
    left.push_back(slurp(path));
    ASSERT_GT(writer, 0) << line;
    ASSERT_EQ(left.size(), std::size_t{stops});
    int refused_before = 0;
    for (std::size_t k = 0; k < left.size(); ++k) {
        const std::string copy = board.dir() + "/left" + std::to_string(k);
        std::ofstream(copy, std::ios::binary) << left[k];
        static sim::BoardImage image;
        std::array<char, 160> why{};
        std::memcpy(&image, left[k].data(), std::min(left[k].size(), sizeof image));
        refused_before += sim::board_check(image, why) ? 0 : 1;
        const Outcome run = simtest::run(dacset, {"2", "2"}, settings(copy));
        ASSERT_EQ(run.exit_code, 0) << when[k] << ": " << run.err;
        std::memcpy(&image, slurp(copy).data(), sizeof image);
        const simchip_ads1158& adc = image.nodes[1].chip.adc;
        const simchip_dac8554& dac = image.nodes[0].chip.dac;
        EXPECT_EQ(adc.value[sim::ads1158_first_single_ended_id + 4], 1234) << when[k];
        EXPECT_EQ(dac.output[0], 13054) << when[k];
        EXPECT_EQ(dac.output[1], 26109) << when[k];
        const std::uint8_t muxsg0 = adc.regs[SIMCHIP_ADS1158_MUXSG0];
        EXPECT_TRUE(muxsg0 == 0x55 || muxsg0 == 0xAA) << when[k] << ": " << int{muxsg0};
        EXPECT_EQ(sim::board_check(image, why), true) << when[k] << ": " << why.data();
    }
    // The stops do land mid-request, where the check alone would refuse.
    EXPECT_GT(refused_before, 0);
    std::printf("%d of %zu files left by a stop were mid-request\n", refused_before, left.size());
}

// --- one board shared ------------------------------------------------------------

TEST(SimSharedBoard, ParallelRunsLoseNothing)
{
    NATIVE_ONLY();
    Board board;
    for (int trial = 0; trial < 25; ++trial) {
        const std::string path = board.dir() + "/board" + std::to_string(trial);
        const std::string script = dacset + " 1 1 >/dev/null & " + dacset + " 2 2 >/dev/null & " + dacset +
            " 3 3 >/dev/null & " + dacset + " 4 4 >/dev/null & " + adcread + " 1 >/dev/null & wait";
        const Outcome r = launch({"--state", path, "--quiet", "--", "sh", "-c", script});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string text = show(path);
        EXPECT_EQ(shown(text, "output=A", "code"), "13054") << trial;
        EXPECT_EQ(shown(text, "output=B", "code"), "26109") << trial;
        EXPECT_EQ(shown(text, "output=C", "code"), "39164") << trial;
        EXPECT_EQ(shown(text, "output=D", "code"), "52219") << trial;
        EXPECT_EQ(shown(text, "node=/dev/spidev1.3", "transfers"), "4") << trial;
    }
    const std::string path = board.dir() + "/long";
    std::string script;
    for (int i = 0; i < 6; ++i)
        script += dacset + " -r 3000 1 1 >/dev/null & ";
    const Outcome r = launch({"--state", path, "--quiet", "--", "sh", "-c", script + "wait"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(shown(show(path), "node=/dev/spidev1.3", "transfers"), "18000");
}

TEST(SimSharedBoard, FailureCountsAcrossProcessesAndSetUpOnce)
{
    NATIVE_ONLY();
    const Outcome turn =
        launch({"--quiet", "--fail", "message@2", "--", "sh", "-c", dacset + " 1 1; " + dacset + " 2 2"});
    EXPECT_NE(turn.out.find("DAC 1 set to 1.00 volts"), std::string::npos) << turn.out;
    EXPECT_EQ(turn.out.find("DAC 2 set"), std::string::npos) << turn.out;
    EXPECT_NE(turn.err.find("can't send spi message"), std::string::npos) << turn.err;

    // Parallel processes on a fresh board: exactly one of them meets the
    // third message, so the board was set up (and its count started) once.
    Board board;
    for (int trial = 0; trial < 10; ++trial) {
        const std::string path = board.dir() + "/board" + std::to_string(trial);
        std::string script;
        for (int i = 1; i <= 6; ++i)
            script += dacset + " 1 1 >/dev/null 2>&1 || echo failed & ";
        const Outcome r =
            launch({"--state", path, "--quiet", "--fail", "message@3", "--", "sh", "-c", script + "wait"});
        EXPECT_EQ(r.out, "failed\n") << trial;
        EXPECT_EQ(shown(show(path), "node=/dev/spidev1.3", "transfers"), "5") << trial;
    }
}

// --- nodes ---------------------------------------------------------------------

// A program's signal handler that writes to the node its interrupted main
// loop is writing to: on the kernel the handler runs when the request it
// interrupted is done, and so here, never waiting for the board that
// request holds. Both ways of installing a handler; every frame whole (the
// trace has each word of both, and no frame cut short).
TEST(SimSignals, HandlerUsesTheNodeItInterrupted)
{
    for (const std::string how : {"sigaction", "signal", "sigset"}) {
        Board board;
        const std::string trace = board.dir() + "/trace";
        RunOptions options;
        options.env = {{"SPIDEV_SIM_TRACE", trace}};
        options.timeout = std::chrono::milliseconds(60000);
        const Outcome r = board.run(probe, {"handler", "/dev/spidev1.3", how}, options);
        ASSERT_FALSE(r.timed_out) << how;
        ASSERT_EQ(r.exit_code, 0) << how << ": " << r.err;
        const std::string main_writes = simtest::field(" " + r.out, "main");
        const std::string handler_writes = simtest::field(" " + r.out, "handler");
        ASSERT_FALSE(main_writes.empty()) << r.out;
        EXPECT_EQ(simtest::field(" " + r.out, "failed"), "0\n") << how;
        const std::uint64_t mains = std::stoull(main_writes);
        const std::uint64_t handlers = std::stoull(handler_writes);
        // The loop ends at 300; one more may come before the timer stops.
        EXPECT_GE(handlers, 300u) << how;
        EXPECT_EQ(board.state().nodes[0].transfers, mains + handlers) << how;
        std::ifstream in(trace);
        std::uint64_t words_a = 0;
        std::uint64_t words_b = 0;
        std::uint64_t other = 0;
        for (std::string line; std::getline(in, line);) {
            if (line == "/dev/spidev1.3 DAC A <- 0x4000, update A")
                ++words_a;
            else if (line == "/dev/spidev1.3 DAC B <- 0xC000, update B")
                ++words_b;
            else
                ++other;
        }
        EXPECT_EQ(words_a, handlers) << how;
        EXPECT_EQ(words_b, mains) << how;
        EXPECT_EQ(other, 0u) << how;
    }
}

TEST(SimNodes, EveryPathFormOpensTheNode)
{
    Board board;
    const std::string link = board.dir() + "/dac";
    std::filesystem::create_symlink("/dev/spidev1.3", link); // dangling on the host
    std::filesystem::create_symlink("dac", board.dir() + "/dac-again");
    for (const std::string& path : {std::string("/dev/./spidev1.3"), std::string("/dev//spidev1.3"),
             std::string("/dev/../dev/spidev1.3"), std::string("//dev/spidev1.3"), link, board.dir() + "/dac-again",
             board.dir() + "/../" + std::filesystem::path(board.dir()).filename().string() + "/dac"}) {
        const Outcome r = board.run(dacset, {"-D", path, "1", "2.5"});
        EXPECT_EQ(r.exit_code, 0) << path << ": " << r.err;
    }
    EXPECT_EQ(board.state().nodes[0].transfers, 7u);
    const Outcome at = board.run(probe, {"openat", "/dev", "spidev1.3"});
    EXPECT_EQ(at.out, "node\n");
    const Outcome at_link = board.run(probe, {"openat", board.dir(), "dac-again"});
    EXPECT_EQ(at_link.out, "node\n");
    // Another path that names no node still goes to the kernel.
    const Outcome other = board.run(dacset, {"-D", "/dev/spidev1.4", "1", "1"});
    EXPECT_EQ(other.signal, SIGABRT) << other.err;
    EXPECT_NE(other.err.find("can't open device"), std::string::npos) << other.err;
}

TEST(SimNodes, RelativeToTheWorkingFolder)
{
    NATIVE_ONLY();
    const Outcome r = launch({"--quiet", "--", "sh", "-c", "cd /dev && " + dacset + " -D spidev1.3 1 1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("DAC 1 set to 1.00 volts"), std::string::npos);
}

TEST(SimNodes, ShellRedirectionsAndDdAreHalfDuplexTransfers)
{
    NATIVE_ONLY();
    Board board;
    const std::string path = board.dir() + "/board";
    // 0x10 0x7F 0x7D: write and load output A with 32637.
    const Outcome w =
        launch({"--state", path, "--quiet", "--", "sh", "-c", "printf '\\020\\177\\175' > /dev/spidev1.3"});
    ASSERT_EQ(w.exit_code, 0) << w.err;
    EXPECT_EQ(shown(show(path), "output=A", "code"), "32637");
    const Outcome d = launch({"--state", path, "--quiet", "--", "sh", "-c",
        "printf '\\022\\000\\100' | dd of=/dev/spidev1.3 bs=4096 iflag=fullblock status=none"});
    ASSERT_EQ(d.exit_code, 0) << d.err;
    EXPECT_EQ(shown(show(path), "output=B", "code"), "64");
    EXPECT_EQ(shown(show(path), "node=/dev/spidev1.3", "transfers"), "2");

    // Output the C library buffers and writes by itself: bash's builtins,
    // the printf program.
    const Outcome buffered = launch({"--state", path, "--quiet", "--", "bash", "-c",
        "printf '\\x14\\x00\\x41' > /dev/spidev1.3 && /usr/bin/printf '\\026\\000\\102' > /dev/spidev1.3"});
    ASSERT_EQ(buffered.exit_code, 0) << buffered.err;
    const std::string after = show(path);
    EXPECT_EQ(shown(after, "output=C", "code"), "65");
    EXPECT_EQ(shown(after, "output=D", "code"), "66");
    EXPECT_EQ(shown(after, "node=/dev/spidev1.3", "transfers"), "4");

    const Outcome ones = launch({"--quiet", "--node", "/dev//spidev0.0=ones", "--", "sh", "-c",
        "dd if=/dev/spidev0.0 bs=4096 count=1 status=none | od -An -tx1"});
    EXPECT_EQ(ones.exit_code, 0) << ones.err;
    // od writes repeated lines as "*".
    EXPECT_EQ(ones.out, " ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff\n*\n");
    // The launcher and the programs know a node by one path.
    const std::string other = board.dir() + "/other";
    ASSERT_EQ(launch({"--state", other, "--node", "/dev//./spidev0.0=ones", "--quiet", "--", "true"}).exit_code, 0);
    EXPECT_EQ(show(other), "node=/dev/spidev0.0 chip=ones transfers=0 mode=0 bits=8 speed=500000\n");
    const Outcome big =
        launch({"--quiet", "--", "sh", "-c", "head -c 4097 /dev/zero | dd of=/dev/spidev1.3 bs=8192 iflag=fullblock"});
    EXPECT_NE(big.exit_code, 0);
    EXPECT_NE(big.err.find("Message too long"), std::string::npos) << big.err;
}

TEST(SimNodes, DescriptorsDupsThreadsAndExec)
{
    Board board;
    EXPECT_EQ(board.run(probe, {"dup", "/dev/spidev1.3"}).out, "node\nnode\nnode\nnode\nnode\nkept\nreplaced\n");
    EXPECT_EQ(board.run(probe, {"threads", "/dev/spidev1.3", "8", "2000"}).out, "0\n");
    RunOptions piped;
    piped.stdin_text = "abc";
    EXPECT_EQ(board.run(probe, {"stdin"}, piped).out, "ok 3\n");
    if (!emulated()) { // an emulated program cannot start another one by itself
        const Outcome exec = board.run(probe, {"inherit", "/dev/spidev1.3", probe, "mode", "7"});
        EXPECT_EQ(exec.out, "node\n") << exec.err;
    }
    const Outcome sizes = board.run(probe, {"overflow", "/dev/spidev1.3"});
    EXPECT_EQ(sizes.out, "EMSGSIZE\nEMSGSIZE\n") << sizes.err;
    EXPECT_EQ(board.state().nodes[0].transfers, 0u);
}

// spidev sets a node's speed back to the device's at the release of the
// node's last open file. An open file lives on in forked children after the
// parent closed it (however many there are), and an exec that closes it
// releases it.
TEST(SimNodes, LastCloseCountsForkedChildrenAndExec)
{
    for (const std::size_t children : {std::size_t{1}, std::size_t{3}, std::size_t{20}}) {
        Board board;
        const Outcome r = board.run(probe, {"fork", "/dev/spidev1.3", std::to_string(children)});
        std::string expected;
        for (std::size_t i = 0; i < children; ++i)
            expected += "1000\n";
        EXPECT_EQ(r.out, expected + "500000\n") << children << " children: " << r.err;
        EXPECT_EQ(r.exit_code, 0) << children << " children: " << r.err;
    }
    if (emulated()) // an emulated program cannot start another one by itself
        return;
    Board board;
    const Outcome same = board.run(probe, {"cloexec", "/dev/spidev1.3", probe, "speed", "/dev/spidev1.3"});
    EXPECT_EQ(same.out, "500000\n") << same.err;
    // The process that set 1000 Hz lives on as another program holding
    // nothing (as when a process id is taken again): another process's open
    // finds the node released.
    const std::string script = probe + " cloexec /dev/spidev1.3 /bin/sh -c 'echo $$; exec sleep 20' | { read pid; " +
        probe + " speed /dev/spidev1.3; kill $pid; }";
    const Outcome other = board.run("/bin/sh", {"-c", script});
    EXPECT_EQ(other.out, "500000\n") << other.err;
    EXPECT_EQ(other.exit_code, 0) << other.err;
}

// However a program closes a node's descriptor, the descriptor is no node
// any more: the next file on its number is that file (SPI_IOC_RD_MODE on
// /dev/null is ENOTTY, as the kernel answers), the close was the node's
// last (the speed is the device's again), and the library's own
// descriptors (the log) were left open.
TEST(SimNodes, ClosedAnyWayTheNumberIsNoNodeAfter)
{
    for (const std::string how :
        {"close", "syscall", "close_range", "closefrom", "syscall_close_range", "syscall_dup3", "freopen"}) {
        Board board;
        const Outcome r = board.run(probe, {"closed", "/dev/spidev1.3", how});
        EXPECT_EQ(r.out, "same\nENOTTY\n500000\n") << how << ": " << r.err;
        EXPECT_EQ(r.exit_code, 0) << how << ": " << r.err;
        EXPECT_EQ(board.log("open path=/dev/spidev1.3").size(), 2u) << how;
    }
}

// The requests the kernel answers for every file before the driver, and
// what it answers for spidev's file (no seek, no offsets, no mapping),
// as on the kernel; record locks on a node never meet the mark the
// simulator keeps on its open files.
TEST(SimNodes, FileLevelCallsAnswerAsOnSpidevsFile)
{
    Board board;
    const Outcome r = board.run(probe, {"file", "/dev/spidev1.3"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string expected = "FIONBIO=0\nnonblock=on\nFIONBIO=0\nnonblock=off\n"
                                 "FIOCLEX=0\ncloexec=on\nFIONCLEX=0\ncloexec=off\n"
                                 "FIOASYNC=0\nFIOASYNC=ENOTTY\nFIONREAD=ENOTTY\n"
                                 "F_SETFL=0\nnonblock=on\n"
                                 "lseek=ESPIPE\npread=ESPIPE\npwrite=ESPIPE\nmmap=ENODEV\n"
                                 "F_SETLK=0\nF_GETLK=0\nunlocked=on\nlockf=0\n"
                                 "open-nonblock=on\nF_SETLK-rdonly=EBADF\n"
                                 "accmode=3\nread-accmode=EBADF\nmode-accmode=node\n";
    EXPECT_EQ(r.out, expected);
    // Logged, though spidev never sees them; no transfer ran.
    const std::vector<std::string> requests = board.log("ioctl fd=");
    EXPECT_EQ(std::count_if(
                  requests.begin(), requests.end(), [](const std::string& line) { return line.ends_with(" FIONBIO"); }),
        2);
    EXPECT_EQ(board.state().nodes[0].transfers, 0u);
}

// A node's open file passed over a socket (SCM_RIGHTS) to a process that
// did not hold it is that process's too: the sender's close is not the
// last, the receiver's is. Received by the C library's recvmsg or by a
// raw system call the library does not see (found at its first request).
TEST(SimNodes, PassedOverASocketTheNodeStaysOpen)
{
    for (const std::string how : {"recvmsg", "syscall"}) {
        Board board;
        const Outcome r = board.run(probe, {"pass", "/dev/spidev1.3", how});
        EXPECT_EQ(r.out, "1000\n500000\n") << how << ": " << r.err;
        EXPECT_EQ(r.exit_code, 0) << how << ": " << r.err;
    }
}

// A vfork child shares its parent's memory but not its descriptors: the
// node it closes (and the file it opens on the number) are its own, before
// it ends or execs; the parent's descriptor stays the node, open.
TEST(SimNodes, VforkChildClosingANodeLeavesTheParentsAlone)
{
    for (const std::string how : {"exit", "exec"}) {
        if (how == "exec" && emulated()) // an emulated program cannot start another one by itself
            continue;
        Board board;
        const Outcome r = board.run(probe, {"vfork", "/dev/spidev1.3", how});
        EXPECT_EQ(r.out, "child ENOTTY\nnode\n1000\n500000\n") << how << ": " << r.err;
        EXPECT_EQ(r.exit_code, 0) << how << ": " << r.err;
    }
}

// A process that ends without closing a node closes it by its end: the
// next open finds the speed back at the device's; after a normal end the
// board shows it at once.
TEST(SimNodes, LastCloseByTheProcessEnd)
{
    for (const std::string how : {"exit", "_exit"}) {
        Board board;
        const Outcome r = board.run(probe, {"exit", "/dev/spidev1.3", how});
        EXPECT_EQ(r.exit_code, 0) << how << ": " << r.err;
        if (how == "exit") {
            EXPECT_EQ(board.state().nodes[0].speed, 500000u);
        }
        EXPECT_EQ(board.run(probe, {"speed", "/dev/spidev1.3"}).out, "500000\n") << how;
    }
}

// An open the library cannot mark as the node's open file (the kernel
// refusing open-file-description locks: ENOLCK, by a seccomp filter) fails
// with that error, and the event log says why, rather than leave a node
// that other processes take for closed (their last close would reset its
// speed under it).
TEST(SimNodes, AnOpenThatCannotBeMarkedFails)
{
    Board board;
    const Outcome r = board.run(probe, {"nolocks", "/dev/spidev1.3"});
    if (r.out == "nofilter\n")
        GTEST_SKIP() << "no seccomp filter can be set here";
    EXPECT_EQ(r.out, "open=ENOLCK\n") << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    bool logged = false;
    for (const std::string& line : board.log("open slot="))
        logged = logged || line.find("cannot mark its open file: error=ENOLCK") != std::string::npos;
    EXPECT_TRUE(logged);
}

// Open files of another board's node of the same path are not this
// board's: while a process holds the node on one board, the last close on
// another sets that board's speed back.
TEST(SimNodes, AnotherBoardsOpenFilesDoNotCount)
{
    NATIVE_ONLY();
    Board holding;
    Board other;
    std::thread holder([&] { holding.run(probe, {"inherit", "/dev/spidev1.3", "/bin/sleep", "2"}); });
    for (int i = 0; i < 500 && holding.log("open path=/dev/spidev1.3").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(holding.log("open path=/dev/spidev1.3").size(), 1u);
    const Outcome r = other.run(probe, {"closed", "/dev/spidev1.3", "close"});
    holder.join();
    EXPECT_EQ(r.out, "same\nENOTTY\n500000\n") << r.err;
}

// --- the launcher ----------------------------------------------------------------

TEST(SimLauncher, SignalsReachTheCommandAndNothingIsLeft)
{
    NATIVE_ONLY();
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        Board board;
        const std::string tmp = board.dir() + "/tmp";
        std::filesystem::create_directory(tmp);
        const std::string pidfile = board.dir() + "/pid";
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("TMPDIR", tmp.c_str(), 1);
            setenv("LD_PRELOAD", simtest::preload_first().c_str(), 1);
            const std::string script = "echo $$ > " + pidfile + ".new && mv " + pidfile + ".new " + pidfile +
                " && exec " + dacset + " -r 100000000 -d 100 1 1 >/dev/null";
            execl(launcher.c_str(), launcher.c_str(), "--quiet", "--", "sh", "-c", script.c_str(), nullptr);
            _exit(127);
        }
        // Wait (bounded) until the tool runs.
        for (int i = 0; i < 1000 && !std::filesystem::exists(pidfile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(std::filesystem::exists(pidfile));
        const pid_t tool = std::stoi(slurp(pidfile));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp), {}), 1);
        kill(pid, sig);
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 1000 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done == 0) {
            kill(pid, SIGKILL);
            kill(tool, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "launcher still running after signal " << sig;
        }
        ASSERT_TRUE(WIFEXITED(status)) << sig;
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_EQ(kill(tool, 0), -1) << "tool left running after signal " << sig;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp), {}), 0) << sig;
    }
}

// --realtime keeps a transfer its time on the wire: each whole word's bits
// at the speed (a 24-bit word is 4 bytes in memory, 24 clocks on the wire).
// Never less than that; the orders of the word sizes against 8-bit words
// are checked as ratios (the least of three runs), which load does not move.
TEST(SimLauncher, RealtimeTakesEachWordsClocks)
{
    NATIVE_ONLY();
    Board board;
    std::map<int, double> took;
    for (const int bits : {8, 16, 24, 32}) {
        double least = 0;
        for (int run = 0; run < 3; ++run) {
            const Outcome r = launch({"--realtime", "--quiet", "--", probe, "wire", "/dev/spidev1.3",
                std::to_string(bits), "4096", "1000000"});
            ASSERT_EQ(r.exit_code, 0) << bits << ": " << r.err;
            const double ns = std::stod(r.out);
            least = run == 0 || ns < least ? ns : least;
        }
        took[bits] = least;
        EXPECT_GE(least, static_cast<double>(simchip_wire_ns(4096, static_cast<std::uint32_t>(bits), 1000000, 0)))
            << bits;
    }
    // On the wire: 32.8 ms, 32.8 ms, 24.6 ms and 32.8 ms.
    EXPECT_LT(took[16] / took[8], 1.5);
    EXPECT_LT(took[24] / took[8], 1.5);
    EXPECT_LT(took[32] / took[8], 1.5);
}

TEST(SimLauncher, ExitStatuses)
{
    NATIVE_ONLY();
    Board board;
    const std::string plain = board.dir() + "/not-executable";
    std::ofstream(plain) << "echo hi\n";
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"--quiet", "--", "sh", "-c", "exit 3"}, 3},
        {{"--quiet", "--", "sh", "-c", "kill -USR1 $$"}, 128 + SIGUSR1},
        {{"--quiet", "--", board.dir() + "/no-such-program"}, 127},
        {{"--quiet", "--", plain}, 126},
        {{"--quiet"}, 125},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.env = {{"TMPDIR", board.dir()}};
        const Outcome r = launch(c.args, options);
        EXPECT_EQ(r.exit_code, c.status) << c.args.back() << ": " << r.err;
    }
    // Every temporary board was removed.
    for (const auto& e : std::filesystem::directory_iterator(board.dir()))
        EXPECT_EQ(e.path().filename().string().rfind("spidev-sim.", 0), std::string::npos) << e.path();
}

TEST(SimLauncher, OwnErrorsAreOneLineAndHelpIsOnRequest)
{
    NATIVE_ONLY();
    Board board;
    for (const char* help : {"-h", "--help"}) {
        const Outcome r = launch({help});
        EXPECT_EQ(r.exit_code, 0) << help << ": " << r.err;
        EXPECT_EQ(r.out.rfind("Usage: spidev-sim [OPTIONS] [--] COMMAND [ARG...]\n", 0), 0u) << help << ": " << r.out;
        EXPECT_EQ(r.err, "") << help;
    }
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {{"--frobnicate", "--", "true"}, 125, "unknown option --frobnicate"},
        {{"-x", "true"}, 125, "unknown option -x"},
        {{"--quiet"}, 125, "no command to run"},
        {{"--state", board.dir() + "/b"}, 125, "no command to run"},
        {{"--", board.dir() + "/no-such-program"}, 127, "cannot run " + board.dir() + "/no-such-program"},
        {{"--state", board.dir() + "/b", board.dir()}, 126, "cannot run " + board.dir()},
    };
    for (const Case& c : cases) {
        const Outcome r = launch(c.args);
        EXPECT_EQ(r.exit_code, c.status) << c.says << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.says;
        // One line of the launcher's own: no help text, and no summary of
        // chips that no command used.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.says << ": " << r.err;
        EXPECT_EQ(r.err.rfind("spidev-sim: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST(SimLauncher, EveryLogLineNamesItsProcess)
{
    NATIVE_ONLY();
    Board board;
    const std::string log = board.dir() + "/own-log";
    // Two tools at once; each script's shell becomes its tool by exec.
    std::ofstream(board.dir() + "/one") << "echo $$ >" << board.dir() << "/pid1; exec " << dacset << " 1 1\n";
    std::ofstream(board.dir() + "/two") << "echo $$ >" << board.dir() << "/pid2; exec " << adcread << " 1\n";
    const Outcome r = launch(
        {"--quiet", "--log", log, "--", "sh", "-c", "sh " + board.dir() + "/one & sh " + board.dir() + "/two & wait"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string pid1 = slurp(board.dir() + "/pid1");
    std::string pid2 = slurp(board.dir() + "/pid2");
    pid1.pop_back();
    pid2.pop_back();
    std::map<std::string, int> lines;
    std::istringstream in(slurp(log));
    for (std::string line; std::getline(in, line);) {
        const auto at = line.rfind(" pid=");
        ASSERT_NE(at, std::string::npos) << line;
        lines[line.substr(at + 5)] += 1;
        // The node each process opened tells which tool wrote it.
        if (line.rfind("open path=/dev/spidev1.3", 0) == 0) {
            EXPECT_EQ(line.substr(at + 5), pid1) << line;
        }
        if (line.rfind("open path=/dev/spidev3.0", 0) == 0) {
            EXPECT_EQ(line.substr(at + 5), pid2) << line;
        }
    }
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[pid1], 9) << "dacset: open, six settings requests, one transfer, close";
    EXPECT_GT(lines[pid2], 9);
}

// The trace: every process of the run appends what the chips understood
// to the one file, each line after its node's path, and to the log.
TEST(SimLauncher, TraceTellsWhatTheChipsUnderstood)
{
    NATIVE_ONLY();
    Board board;
    const std::string trace = board.dir() + "/trace";
    const std::string log = board.dir() + "/log";
    std::ofstream(trace) << "a line of the user's\n";
    const Outcome r = launch({"--quiet", "--trace", trace, "--log", log, "--input", "AIN4=1V", "--", "sh", "-c",
        dacset + " 2 2.5 && " + adcread + " 5"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(slurp(trace));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "a line of the user's");
    // dacset: one word, channel 2 (B) at 2.5 V, loaded into all outputs.
    EXPECT_EQ(lines[1], "/dev/spidev1.3 DAC B <- 0x7F7D, update all");
    // adcread: pulses and register-format reads through the scan until AIN4
    // (channel 5) comes with NEW: 1 V is 711 counts.
    EXPECT_EQ(lines[2], "/dev/spidev3.0 ADS pulse convert");
    EXPECT_EQ(lines.back(), "/dev/spidev3.0 ADS read command: AIN4 NEW 0x02C7");
    for (std::size_t i = 2; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind("/dev/spidev3.0 ADS ", 0), 0u) << lines[i];
    // The log has the same lines, in its style.
    std::vector<std::string> logged;
    std::istringstream log_in(slurp(log));
    for (std::string line; std::getline(log_in, line);)
        if (line.rfind("trace ", 0) == 0)
            logged.push_back(line.substr(6, line.rfind(" pid=") - 6));
    EXPECT_EQ(logged, std::vector<std::string>(lines.begin() + 1, lines.end()));

    // A second run appends.
    ASSERT_EQ(launch({"--quiet", "--trace", trace, "--", dacset, "1", "0"}).exit_code, 0);
    EXPECT_EQ(slurp(trace).substr(0, slurp(trace).find('\n')), "a line of the user's");
    EXPECT_NE(slurp(trace).rfind("/dev/spidev1.3 DAC A <- 0x0000, update all\n"), std::string::npos);
}

// Relative board, trace and log files are files of the launcher's folder for
// every process it starts, wherever a script changes directory to: one board.
TEST(SimLauncher, RelativeFilesStayInTheLaunchersFolder)
{
    NATIVE_ONLY();
    Board board;
    const std::string dir = board.dir();
    std::filesystem::create_directory(dir + "/sub");
    simtest::RunOptions options;
    options.preload = false;
    const Outcome r = simtest::run("/bin/sh",
        {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", dir, launcher, "--quiet", "--state", "board", "--trace",
            "trace", "--log", "log", "--", "sh", "-c", "cd sub && " + dacset + " 2 2.5 && cd .. && " + dacset + " 1 1"},
        options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* name : {"board", "trace", "log"}) {
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + name)) << name;
        EXPECT_FALSE(std::filesystem::exists(dir + "/sub/" + name)) << name;
    }
    const std::string shown = launch({"--state", dir + "/board", "--show"}).out;
    EXPECT_NE(shown.find("output=A code=13054 "), std::string::npos) << shown;
    EXPECT_NE(shown.find("output=B code=32637 "), std::string::npos) << shown;
    EXPECT_EQ(slurp(dir + "/trace"),
        "/dev/spidev1.3 DAC B <- 0x7F7D, update all\n/dev/spidev1.3 DAC A <- 0x32FE, update all\n");
}

TEST(SimLauncher, AWireLeavesNoValueBehind)
{
    NATIVE_ONLY();
    Board board;
    const std::string path = board.dir() + "/board";
    const auto read1 = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args{"--quiet", "--state", path};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--", "sh", "-c", dacset + " 1 2.5 >/dev/null && " + adcread + " 1"});
        const Outcome r = launch(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out.substr(r.out.rfind("the voltage"));
    };
    EXPECT_EQ(read1({"--input", "AIN0=1V"}), "the voltage of channel 1 is 1.00\n");
    EXPECT_EQ(read1({"--wire", "A=AIN0"}), "the voltage of channel 1 is 2.50\n");
    EXPECT_EQ(read1({}), "the voltage of channel 1 is 1.00\n");
    EXPECT_EQ(shown(show(path), "input=AIN0", "volts"), "1.0007");
}

TEST(SimLauncher, ShowWritesTheBoardOnStandardOutput)
{
    NATIVE_ONLY();
    Board board;
    const std::string path = board.dir() + "/board";
    const Outcome run = launch({"--state", path, "--", dacset, "1", "2.5"});
    ASSERT_EQ(run.exit_code, 0);
    const std::string text = show(path);
    // dacset set 1 MHz; its close was the node's last, so spidev's speed is
    // the device's 500 kHz again.
    EXPECT_EQ(
        text.substr(0, text.find('\n')), "node=/dev/spidev1.3 chip=dac8554 transfers=1 mode=1 bits=8 speed=500000");
    EXPECT_EQ(shown(text, "output=A", "volts"), "2.5000");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 4 + 1 + 16 + 2);
    // After a run, the same summary on standard error.
    EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
    EXPECT_EQ(launch({"--state", board.dir() + "/missing", "--show"}).exit_code, 125);
    EXPECT_FALSE(std::filesystem::exists(board.dir() + "/missing"));
    EXPECT_EQ(launch({"--show"}).exit_code, 125);
    // With a wire, the input shows what the wire gives.
    EXPECT_EQ(shown(launch({"--state", path, "--wire", "A=AIN7", "--show"}).out, "input=AIN7", "counts"), "1776");
}

// The scan setting is the multiplexer registers' state the board starts
// with: a list in any order, with repeats, selects its channels, which the
// chip converts lowest ID first; a client's register write then rules until
// the next run sets the board up again. The board's readings show beside it.
TEST(SimLauncher, ScanSettingSetsTheMultiplexerRegisters)
{
    NATIVE_ONLY();
    Board board;
    const std::string path = board.dir() + "/board";
    const Outcome set = launch({"--quiet", "--state", path, "--scan", "AIN5,26,AIN2,AIN5", "--supply", "4200",
        "--reference", "2500", "--temperature", "-12.5", "--", "true"});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    std::string text = show(path);
    EXPECT_EQ(shown(text, "registers=ads1158", "MUXSG0"), "0x24") << text;
    EXPECT_EQ(shown(text, "registers=ads1158", "MUXSG1"), "0x00") << text;
    EXPECT_EQ(shown(text, "registers=ads1158", "SYSRED"), "0x04") << text;
    EXPECT_EQ(shown(text, "scan=", "scan"), "10,13,26") << text;
    EXPECT_EQ(shown(text, "scan=", "supply_mv"), "4200") << text;
    EXPECT_EQ(shown(text, "scan=", "reference_mv"), "2500") << text;
    EXPECT_EQ(shown(text, "scan=", "temperature"), "-12.50") << text;

    // A register write of a client (WREG MUXSG0 = 01h, MUXDIF = 80h) wins.
    const Outcome wreg = launch({"--quiet", "--state", path, "--", "sh", "-c",
        "printf '\\144\\001' >/dev/spidev3.0 && printf '\\143\\200' >/dev/spidev3.0"});
    ASSERT_EQ(wreg.exit_code, 0) << wreg.err;
    text = show(path);
    EXPECT_EQ(shown(text, "registers=ads1158", "MUXSG0"), "0x01") << text;
    EXPECT_EQ(shown(text, "registers=ads1158", "MUXDIF"), "0x80") << text;
    EXPECT_EQ(shown(text, "scan=", "scan"), "7,8,26") << text;
    EXPECT_EQ(shown(text, "scan=", "supply_mv"), "4200") << text;

    // The default board: all sixteen single-ended inputs, STAT on.
    ASSERT_EQ(launch({"--quiet", "--state", board.dir() + "/fresh", "--", "true"}).exit_code, 0);
    text = show(board.dir() + "/fresh");
    EXPECT_EQ(shown(text, "registers=ads1158", "CONFIG0"), "0x0A") << text;
    EXPECT_EQ(shown(text, "scan=", "scan"), "8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23") << text;
    EXPECT_EQ(shown(text, "scan=", "temperature"), "25.00") << text;
}

TEST(SimLauncher, WiredDacOutputReadByTheAdc)
{
    NATIVE_ONLY();
    const Outcome r = launch({"--quiet", "--wire", "A=AIN0", "--", "sh", "-c", dacset + " 1 2.5 && " + adcread + " 1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("the voltage of channel 1 is 2.50\n"), std::string::npos) << r.out;
    RunOptions wires;
    wires.env = {{"SPIDEV_SIM_WIRES", "B=AIN5,C=AIN6"}};
    const Outcome v = launch({"--quiet", "--", "sh", "-c",
                                 dacset + " 2 5 && " + dacset + " 3 1.25 && " + adcread + " 6 && " + adcread + " 7"},
        wires);
    EXPECT_NE(v.out.find("the voltage of channel 6 is 5.00\n"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("the voltage of channel 7 is 1.25\n"), std::string::npos) << v.out;
}

// One DAC output wired to two ADC inputs: both read it, and the board
// summary shows both inputs driven.
TEST(SimLauncher, OneOutputWiredToTwoInputs)
{
    NATIVE_ONLY();
    Board board;
    const std::string path = board.dir() + "/board";
    const Outcome r = launch({"--quiet", "--state", path, "--wire", "A=AIN0,A=AIN1", "--", "sh", "-c",
        dacset + " 1 2.5 >/dev/null && " + adcread + " 1 && " + adcread + " 2 && " + adcread + " 3"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("the voltage of channel 1 is 2.50\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the voltage of channel 2 is 2.50\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the voltage of channel 3 is 0.00\n"), std::string::npos) << r.out;
    const std::string text = launch({"--state", path, "--wire", "A=AIN0", "--wire", "A=AIN1", "--show"}).out;
    EXPECT_EQ(shown(text, "input=AIN0", "counts"), "1776") << text;
    EXPECT_EQ(shown(text, "input=AIN1", "counts"), "1776") << text;
    EXPECT_EQ(shown(text, "input=AIN2", "counts"), "0") << text;
}

TEST(SimLauncher, RealtimeRunsTheTools)
{
    NATIVE_ONLY();
    const Outcome r = launch({"--quiet", "--realtime", "--", dacset, "-s", "100000", "-r", "5", "1", "1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("5 cycles run"), std::string::npos) << r.out;
}

} // namespace
