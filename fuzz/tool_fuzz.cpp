// SPDX-License-Identifier: MIT
// Fuzz target for the command-line handling of one tool (TOOL_NAME), run
// in-process against the linked-in spidev simulator. The input is split at
// NUL bytes into the argument vector. The tool's exit and abort land back
// here; every run must end in status 0, 1 or 2, or in an abort that follows
// a perror message. Anything else, or a sanitizer report, is a finding.
#include "spi_tool.hpp"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <getopt.h>
#include <string>
#include <vector>

int tool_main(int argc, char* argv[]);

extern "C" void spidev_sim_restart();
extern "C" void spidev_sim_confine(int on);

namespace {

constexpr int aborted = -1;

std::jmp_buf* landing = nullptr;
int outcome = 0;
bool reported = false;
spi_tool::Settings defaults;

template <typename F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

void exit(int status) noexcept
{
    if (landing != nullptr) {
        outcome = status;
        std::longjmp(*landing, 1);
    }
    real<void (*)(int)>("exit")(status);
    __builtin_unreachable();
}

void abort() noexcept
{
    if (landing != nullptr) {
        outcome = aborted;
        std::longjmp(*landing, 1);
    }
    real<void (*)()>("abort")();
    __builtin_unreachable();
}

void perror(const char* message)
{
    reported = true;
    real<void (*)(const char*)>("perror")(message);
}

int LLVMFuzzerInitialize(int*, char***)
{
    // A bounded run: the 3000th transfer fails, delays are not waited out,
    // nothing is logged or kept, and every node path other than the board's
    // is refused while a tool runs.
    setenv("SPIDEV_SIM_FAIL", "message@3000=EIO", 1);
    setenv("SPIDEV_SIM_NO_DELAY", "1", 1);
    unsetenv("SPIDEV_SIM_LOG");
    unsetenv("SPIDEV_SIM_STATE");
    unsetenv("SPIDEV_SIM_REPLIES");
    unsetenv("SPIDEV_SIM_NODES");
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    defaults = spi_tool::settings;
    return 0;
}

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> words{TOOL_NAME};
    std::string word;
    for (std::size_t i = 0; i < size && words.size() < 32; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (size != 0 && words.size() < 32)
        words.push_back(word);
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    spi_tool::settings = defaults;
    optind = 0; // full rescan by getopt
    spidev_sim_restart();
    spidev_sim_confine(1);
    reported = false;

    std::jmp_buf here;
    landing = &here;
    if (setjmp(here) == 0)
        outcome = tool_main(static_cast<int>(argv.size() - 1), argv.data());
    landing = nullptr;
    spidev_sim_confine(0);
    std::fflush(stdout);

    const bool fine = outcome == 0 || outcome == 1 || outcome == 2 || (outcome == aborted && reported);
    if (!fine) {
        std::fprintf(stderr, "unexpected outcome %d (message before abort: %d)\n", outcome, reported);
        __builtin_trap();
    }
    return 0;
}

} // extern "C"
