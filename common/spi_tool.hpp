// SPDX-License-Identifier: MIT
// The frame both converter tools are built on: transfer settings, the
// command line, spidev setup and one full-duplex transfer.
//
// Each tool's own source file owns the process-wide state declared here
// (`settings`, `tool_text`) and its frame buffers; this file and
// spi_tool.cpp only use them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace spi_tool {

// Longest transfer `-n` can ask for. The frame buffers are this long so
// that no transfer length reaches past them; bytes behind a tool's own
// frame stay zero.
inline constexpr std::uint32_t max_transfer = 512;
// What `-n 0` (or `-n` with no number) selects.
inline constexpr std::uint32_t zero_length_substitute = 38;

using Frame = std::array<std::uint8_t, max_transfer>;

struct Settings {
    const char* device; // spidev node the tool opens
    std::uint8_t mode; // SPI mode bits (SPI_CPHA, SPI_CPOL, ...)
    std::uint8_t bits; // bits per word
    std::uint32_t numbytes; // transfer length in bytes
    std::uint32_t speed; // maximum clock in Hz
    std::uint16_t delay; // microseconds after every transfer
    std::uint32_t loops; // repeat count, never 0
};

// The settings both tools start from; only the node and the frame length differ.
constexpr Settings default_settings(const char* device, std::uint32_t frame_length)
{
    return {.device = device, .mode = 0, .bits = 8, .numbytes = frame_length, .speed = 1000000, .delay = 0, .loops = 1};
}

// What differs in the usage text of the two tools.
struct ToolText {
    const char* arguments; // synopsis after "[-Dsdr] ", e.g. "<CHAN#>"
    const char* default_device;
    const char* argument_help; // lines after the option lines
};

// Owned by the tool.
extern Settings settings;
extern const ToolText tool_text;

// Number reading of the options: atoi, taken as unsigned 32-bit
// (a negative number wraps). Pure helpers so the rules are testable.
constexpr std::uint32_t wrap_number(int n) { return static_cast<std::uint32_t>(n); }
constexpr std::uint16_t delay_from(int n) { return static_cast<std::uint16_t>(wrap_number(n)); }
constexpr std::uint32_t loops_from(int n) { return wrap_number(n) == 0 ? 1 : wrap_number(n); }
constexpr std::uint32_t numbytes_from(int n)
{
    std::uint32_t len = wrap_number(n);
    if (len == 0)
        len = zero_length_substitute;
    if (len > max_transfer)
        len = max_transfer;
    return len;
}

// Calls cycle(n) for n = 1 up to and including `loops` (at least once);
// every 32-bit count ends, 4294967295 included. A cycle that returns false
// ends the run early, and then so does repeat_cycles, with false.
template <typename Cycle>
bool repeat_cycles(std::uint32_t loops, Cycle&& cycle)
{
    for (std::uint32_t n = 1;; ++n) {
        if constexpr (std::is_void_v<std::invoke_result_t<Cycle&, std::uint32_t>>)
            cycle(n);
        else if (!cycle(n))
            return false;
        if (n >= loops)
            return true;
    }
}

// Applies the options to `settings`; returns with optind at the first
// positional argument. Ends the process through print_usage on an option
// it does not handle.
void parse_opts(int argc, char* argv[]);

// Usage text on stdout, exit status 1.
[[noreturn]] void print_usage(const char* prog);

// Ends the process through print_usage, after "Not enough arguments", when
// fewer than `wanted` positional arguments follow the options.
void require_arguments(int argc, char* argv[], int wanted);

// perror(msg), then abort(). Output already printed is flushed first so a
// report that preceded the failure is not lost with the process; SIGPIPE
// is ignored from then on, so a standard output whose reader has gone
// neither ends the process nor loses the message. errno is kept.
[[noreturn]] void pabort(const char* msg);

// Writes mode, bits per word and max speed to the driver, reads each back
// into `settings` and prints the settings report. Aborts on a negative
// descriptor or a failed request.
void init(int fd);

// One SPI_IOC_MESSAGE(1) of settings.numbytes bytes out of `tx` into `rx`.
// Returns 0; aborts when the driver fails the message.
int transfer(int fd, const Frame& tx, Frame& rx);

} // namespace spi_tool
