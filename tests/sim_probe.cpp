// SPDX-License-Identifier: MIT
// A small program that uses a spidev node the ways programs other than the
// tools do, run on the simulator by the tests: it prints what it saw, one
// word or number per line, and exits 0 when every call behaved.
//   sim_probe overflow DEV        message whose lengths sum past 2^32
//   sim_probe threads DEV N K     N threads, K open/ioctl/close each: failures
//   sim_probe stdin               FIONREAD on descriptor 0 (a pipe)
//   sim_probe openat DIR NAME     open NAME relative to a descriptor of DIR
//   sim_probe dup DEV             dup, dup2, dup3 and F_DUPFD name the node
//   sim_probe inherit DEV PROG..  opens DEV without close-on-exec as fd 7, runs PROG
//   sim_probe mode FD             SPI_IOC_RD_MODE on an inherited descriptor
//   sim_probe speed DEV           opens DEV and prints spidev's speed
//   sim_probe fork DEV N          sets 1000 Hz, forks N children and closes DEV;
//                                 then each child prints the speed and closes
//                                 DEV; then DEV opened again: the speed
//   sim_probe cloexec DEV PROG..  sets 1000 Hz on DEV opened close-on-exec, runs PROG
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool reads_mode(int fd)
{
    std::uint8_t mode = 0xFF;
    return ioctl(fd, SPI_IOC_RD_MODE, &mode) == 0 && mode <= 3;
}

int overflow(const char* dev)
{
    const int fd = open(dev, O_RDWR);
    if (fd < 0)
        return 2;
    static std::uint8_t buf[16];
    spi_ioc_transfer t[3]{};
    for (auto& r : t) {
        r.tx_buf = reinterpret_cast<std::uintptr_t>(buf);
        r.len = 0x80000000U;
    }
    t[2].len = 0x00000010U; // 2^31 + 2^31 + 16 wraps to 16 in 32 bits
    const int rc = ioctl(fd, SPI_IOC_MESSAGE(3), t);
    std::printf("%s\n", rc < 0 && errno == EMSGSIZE ? "EMSGSIZE" : "accepted");
    spi_ioc_transfer big{};
    big.tx_buf = reinterpret_cast<std::uintptr_t>(buf);
    big.len = 4097;
    const int rc2 = ioctl(fd, SPI_IOC_MESSAGE(1), &big);
    std::printf("%s\n", rc2 < 0 && errno == EMSGSIZE ? "EMSGSIZE" : "accepted");
    close(fd);
    return 0;
}

int threads(const char* dev, int n, int k)
{
    std::vector<std::thread> pool;
    std::vector<int> failures(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        pool.emplace_back([&, i] {
            for (int j = 0; j < k; ++j) {
                const int fd = open(dev, O_RDWR | O_CLOEXEC);
                if (fd < 0 || !reads_mode(fd) || close(fd) != 0)
                    ++failures[static_cast<std::size_t>(i)];
            }
        });
    int total = 0;
    for (int i = 0; i < n; ++i) {
        pool[static_cast<std::size_t>(i)].join();
        total += failures[static_cast<std::size_t>(i)];
    }
    std::printf("%d\n", total);
    return 0;
}

int fionread()
{
    int pending = -1;
    const int rc = ioctl(0, FIONREAD, &pending);
    std::printf("%s %d\n", rc == 0 ? "ok" : std::strerror(errno), pending);
    return 0;
}

int open_at(const char* dir, const char* name)
{
    const int dfd = open(dir, O_RDONLY | O_DIRECTORY);
    const int fd = openat(dfd, name, O_RDWR);
    std::printf("%s\n", fd >= 0 && reads_mode(fd) ? "node" : std::strerror(errno));
    return 0;
}

int dups(const char* dev)
{
    const int fd = open(dev, O_RDWR);
    const int a = dup(fd);
    const int b = dup2(fd, 10);
    const int c = dup3(fd, 11, O_CLOEXEC);
    const int d = fcntl(fd, F_DUPFD, 20);
    const int e = fcntl(fd, F_DUPFD_CLOEXEC, 30);
    close(fd);
    for (const int x : {a, b, c, d, e})
        std::printf("%s\n", x >= 0 && reads_mode(x) ? "node" : "not a node");
    // A descriptor replaced by dup2 is no longer the node.
    int p[2];
    if (pipe(p) == 0 && dup2(p[0], b) == b) {
        std::uint8_t mode = 0;
        // A pipe refuses the request (ENOTTY; an emulator may say ENOSYS).
        std::printf("%s\n", ioctl(b, SPI_IOC_RD_MODE, &mode) < 0 ? "replaced" : "still a node");
    }
    return 0;
}

int inherit(const char* dev, char** prog)
{
    const int fd = open(dev, O_RDWR);
    if (fd < 0 || dup2(fd, 7) != 7)
        return 2;
    close(fd);
    execv(prog[0], prog);
    return 127;
}

int mode_of(const char* fd_text)
{
    std::printf("%s\n", reads_mode(std::atoi(fd_text)) ? "node" : std::strerror(errno));
    return 0;
}

bool set_slow(int fd)
{
    const std::uint32_t hz = 1000;
    return ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &hz) == 0;
}

void print_speed(int fd)
{
    std::uint32_t hz = 0;
    if (ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &hz) == 0)
        std::printf("%u\n", hz);
    else
        std::printf("%s\n", std::strerror(errno));
    std::fflush(stdout);
}

int speed(const char* dev)
{
    const int fd = open(dev, O_RDWR);
    if (fd < 0)
        return 2;
    print_speed(fd);
    return close(fd) == 0 ? 0 : 1;
}

int forks(const char* dev, int n)
{
    const int fd = open(dev, O_RDWR);
    int go[2];
    if (fd < 0 || !set_slow(fd) || pipe(go) != 0)
        return 2;
    for (int i = 0; i < n; ++i) {
        const pid_t pid = fork();
        if (pid < 0)
            return 2;
        if (pid == 0) {
            // Wait until the parent has closed its descriptor.
            close(go[1]);
            char c = 0;
            while (read(go[0], &c, 1) > 0) { }
            print_speed(fd);
            _exit(close(fd) == 0 ? 0 : 1);
        }
    }
    if (close(fd) != 0)
        return 1;
    close(go[1]);
    int failed = 0;
    for (int status = 0; wait(&status) > 0;)
        failed += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    if (failed != 0)
        return 1;
    return speed(dev);
}

int cloexec(const char* dev, char** prog)
{
    const int fd = open(dev, O_RDWR | O_CLOEXEC);
    if (fd < 0 || !set_slow(fd))
        return 2;
    execv(prog[0], prog);
    return 127;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "overflow" && argc == 3)
        return overflow(argv[2]);
    if (what == "threads" && argc == 5)
        return threads(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (what == "stdin")
        return fionread();
    if (what == "openat" && argc == 4)
        return open_at(argv[2], argv[3]);
    if (what == "dup" && argc == 3)
        return dups(argv[2]);
    if (what == "inherit" && argc >= 4)
        return inherit(argv[2], argv + 3);
    if (what == "mode" && argc == 3)
        return mode_of(argv[2]);
    if (what == "speed" && argc == 3)
        return speed(argv[2]);
    if (what == "fork" && argc == 4)
        return forks(argv[2], std::atoi(argv[3]));
    if (what == "cloexec" && argc >= 4)
        return cloexec(argv[2], argv + 3);
    std::fprintf(stderr, "sim_probe: unknown use\n");
    return 2;
}
