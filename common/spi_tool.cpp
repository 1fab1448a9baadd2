// SPDX-License-Identifier: MIT
#include "spi_tool.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>

namespace spi_tool {

namespace {

constexpr const char* option_letters = "D:s:d:b:n:r:lqHOLC3NR";

constexpr std::array<option, 5> lopts{{
    {"device", required_argument, nullptr, 'D'},
    {"speed", required_argument, nullptr, 's'},
    {"delay", required_argument, nullptr, 'd'},
    {"repeat", required_argument, nullptr, 'r'},
    {nullptr, 0, nullptr, 0},
}};

constexpr const char* option_help = "  -s --speed    max speed (Hz default 1000000)\n"
                                    "  -d --delay    delay (usec default = 0)\n"
                                    "  -r --repeat   number of cycles to repeat(default = 0)\n";

// One setup step: an ioctl on a setting, and the message when it fails.
template <typename T>
void setting_request(int fd, unsigned long request, T& value, const char* failure)
{
    if (ioctl(fd, request, &value) == -1)
        pabort(failure);
}

} // namespace

void print_usage(const char* prog)
{
    std::printf("Usage: %s [-Dsdr] %s\n", prog, tool_text.arguments);
    std::printf("  -D --device   device to use (default %s)\n", tool_text.default_device);
    std::fputs(option_help, stdout);
    std::fputs(tool_text.argument_help, stdout);
    std::putchar('\n');
    std::exit(1);
}

void parse_opts(int argc, char* argv[])
{
    for (;;) {
        const int c = getopt_long(argc, argv, option_letters, lopts.data(), nullptr);
        if (c == -1)
            return;
        switch (c) {
        case 'D':
            settings.device = optarg;
            break;
        case 's':
            settings.speed = wrap_number(std::atoi(optarg));
            break;
        case 'd':
            settings.delay = delay_from(std::atoi(optarg));
            break;
        case 'r':
            settings.loops = loops_from(std::atoi(optarg));
            std::printf("running %d loops\n", static_cast<int>(settings.loops));
            break;
        case 'n':
            settings.numbytes = numbytes_from(std::atoi(optarg));
            break;
        default:
            print_usage(argv[0]);
        }
    }
}

void require_arguments(int argc, char* argv[], int wanted)
{
    if (argc - optind < wanted) {
        static constexpr std::string_view msg = "Not enough arguments\n";
        std::fwrite(msg.data(), 1, msg.size(), stderr);
        print_usage(argv[0]);
    }
}

void pabort(const char* msg)
{
    const int err = errno;
    // From here on a reader that has gone away makes a write fail with
    // EPIPE instead of ending the process: the message below must still be
    // written and the process must still end by SIGABRT. The process ends
    // here, so the disposition is not restored.
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    // Output printed before the failure comes first where both streams
    // reach the same terminal or file.
    std::fflush(stdout);
    errno = err;
    std::perror(msg);
    std::abort();
}

void init(int fd)
{
    if (fd < 0)
        pabort("can't open device");

    setting_request(fd, SPI_IOC_WR_MODE, settings.mode, "can't set spi mode");
    setting_request(fd, SPI_IOC_RD_MODE, settings.mode, "can't get spi mode");
    setting_request(fd, SPI_IOC_WR_BITS_PER_WORD, settings.bits, "can't set bits per word");
    setting_request(fd, SPI_IOC_RD_BITS_PER_WORD, settings.bits, "can't get bits per word");
    setting_request(fd, SPI_IOC_WR_MAX_SPEED_HZ, settings.speed, "can't set max speed hz");
    setting_request(fd, SPI_IOC_RD_MAX_SPEED_HZ, settings.speed, "can't get max speed hz");

    std::printf("spi mode: %d\n", settings.mode);
    std::printf("bits per word: %d\n", settings.bits);
    // Unsigned: a driver may report any 32-bit speed.
    std::printf("max speed: %u Hz (%u KHz)\n", settings.speed, settings.speed / 1000);
}

int transfer(int fd, const Frame& tx, Frame& rx)
{
    spi_ioc_transfer tr;
    std::memset(&tr, 0, sizeof tr);
    tr.tx_buf = reinterpret_cast<std::uintptr_t>(tx.data());
    tr.rx_buf = reinterpret_cast<std::uintptr_t>(rx.data());
    tr.len = settings.numbytes;
    tr.speed_hz = settings.speed;
    tr.delay_usecs = settings.delay;
    tr.bits_per_word = settings.bits;

    if (ioctl(fd, SPI_IOC_MESSAGE(1), &tr) == -1)
        pabort("can't send spi message");
    return 0;
}

} // namespace spi_tool
