// SPDX-License-Identifier: MIT
// dacset: sets one output of the board's DAC8554 to a voltage.
#include "dac8554.hpp"
#include "spi_tool.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <unistd.h>

namespace {

constexpr const char* default_device = "/dev/spidev1.3";

spi_tool::Frame tx{};

} // namespace

constinit spi_tool::Settings spi_tool::settings = spi_tool::default_settings(default_device, 3);

const spi_tool::ToolText spi_tool::tool_text{
    .arguments = "<DAC#> <voltage>",
    .default_device = default_device,
    .argument_help = "  DAC# 1-4\n  voltage 0-5.02\n",
};

int main(int argc, char* argv[])
{
    using spi_tool::settings;

    settings.mode |= SPI_CPHA;
    spi_tool::parse_opts(argc, argv);
    spi_tool::require_arguments(argc, argv, 2);

    const int dac_number = std::atoi(argv[optind]);
    const auto volts = static_cast<float>(std::atof(argv[optind + 1]));
    if (dac_number < dac::first_dac || dac_number > dac::last_dac || !dac::voltage_accepted(volts))
        spi_tool::print_usage(argv[0]);

    const dac::Setpoint set = dac::setpoint(volts);
    const auto frame = dac::command_frame(dac_number, set.code);
    std::copy(frame.begin(), frame.end(), tx.begin());

    const int fd = open(settings.device, O_RDWR);
    spi_tool::init(fd);

    // The same frame every cycle: a dot per 10 cycles, a line end per 400
    // (40 dots), counted down so the loop does no division.
    unsigned to_dot = 10;
    unsigned to_line = 40;
    spi_tool::repeat_cycles(
        settings.loops, [&](std::uint32_t) __attribute__((always_inline)) {
            spi_tool::Frame discarded;
            spi_tool::transfer(fd, tx, discarded);
            if (--to_dot != 0)
                return;
            to_dot = 10;
            std::putchar('.');
            if (--to_line != 0)
                return;
            to_line = 40;
            std::putchar('\n');
        });
    std::printf("%u cycles run\n", settings.loops);
    close(fd);
    std::printf("DAC %d set to %3.2f volts\n", dac_number, static_cast<double>(set.volts));
    return 0;
}
