// SPDX-License-Identifier: MIT
// adcread: prints the voltage on one input of the board's ADS1158.
#include "ads1158.hpp"
#include "spi_tool.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* default_device = "/dev/spidev3.0";

// How long one reading may wait for a fresh result of its channel.
constexpr std::int64_t poll_limit_ns = 1'000'000'000;
// Exit status when it does not arrive: distinct from a usage error's 1.
constexpr int status_no_reading = 2;

spi_tool::Frame tx{};
spi_tool::Frame rx{};

std::int64_t monotonic_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Sends the read frame until the chip returns a fresh result of `channel`,
// for at most poll_limit_ns (at least one pass). True when it arrived.
bool poll_channel(int fd, int channel)
{
    const std::int64_t deadline = monotonic_ns() + poll_limit_ns;
    do {
        tx[0] = adc::pulse_convert;
        tx[1] = adc::read_channel_data;
        spi_tool::transfer(fd, tx, rx);
        if (adc::fresh_result_of(rx[adc::status_byte], channel))
            return true;
    } while (monotonic_ns() < deadline);
    return false;
}

} // namespace

constinit spi_tool::Settings spi_tool::settings = spi_tool::default_settings(default_device, 5);

const spi_tool::ToolText spi_tool::tool_text{
    .arguments = "<CHAN#>",
    .default_device = default_device,
    .argument_help = "  CHAN# 1-16\n",
};

int main(int argc, char* argv[])
{
    using spi_tool::settings;

    spi_tool::parse_opts(argc, argv);
    spi_tool::require_arguments(argc, argv, 1);

    const int channel = std::atoi(argv[optind]);
    if (channel < adc::first_channel || channel > adc::last_channel)
        spi_tool::print_usage(argv[0]);

    const int fd = open(settings.device, O_RDWR);
    spi_tool::init(fd);

    // One reading per cycle of the repeat count, each its own poll.
    const bool complete = spi_tool::repeat_cycles(settings.loops, [fd, channel](std::uint32_t) {
        if (!poll_channel(fd, channel))
            return false;
        std::printf("the voltage of channel %d is %3.2f\n", channel,
            adc::calcVoltage(rx[adc::result_high], rx[adc::result_low]));
        return true;
    });
    if (!complete) {
        std::fflush(stdout);
        std::fprintf(stderr, "no fresh result of channel %d from %s within 1 second\n", channel, settings.device);
    }
    close(fd);
    return complete ? 0 : status_no_reading;
}
