// SPDX-License-Identifier: MIT
// spi-client DEV OP...: a spidev client that makes the requests it is told,
// in order, and prints one line per request with the driver's answer (a
// value, "ok", or the errno's name). Run against the kernel's spidev driver
// and against the user-space simulator by the kernel-model scenarios, so the
// two can be compared request by request. Libc only.
//   open | close | exit          open DEV (descriptors stack; requests use the
//                                latest), close the latest, end without closing
//   openr | openw | getfl        open DEV read-only, write-only; the latest
//                                descriptor's access mode (fcntl F_GETFL)
//   wmode=V wmode32=V wlsb=V wbits=V wspeed=V    the write requests
//   rmode rmode32 rlsb rbits rspeed              the read requests
//   read=N  write=HEX  msg0                      read, write, SPI_IOC_MESSAGE(0)
//   msg=T+T...  one message; a transfer T is comma-separated fields:
//     bN (bits per word) cs (cs_change) s=HZ tn=N rn=N (tx/rx_nbits) norx
//     (no rx buffer), then its data: hex bytes, wHEX.HEX (words of the
//     transfer's word size, in memory) or zN (N bytes, no tx buffer)
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#ifndef SPI_IOC_RD_MODE32
#define SPI_IOC_RD_MODE32 _IOR(SPI_IOC_MAGIC, 5, __u32)
#define SPI_IOC_WR_MODE32 _IOW(SPI_IOC_MAGIC, 5, __u32)
#endif

namespace {

const char* err_name(int err)
{
    switch (err) {
    case EINVAL:
        return "EINVAL";
    case EMSGSIZE:
        return "EMSGSIZE";
    case ENOTTY:
        return "ENOTTY";
    case EFAULT:
        return "EFAULT";
    case ENOMEM:
        return "ENOMEM";
    case EBADF:
        return "EBADF";
    case ENOENT:
        return "ENOENT";
    case EIO:
        return "EIO";
    default:
        return "E?";
    }
}

constexpr int max_fds = 8;
int fds[max_fds];
int depth = 0;
int fd() { return depth > 0 ? fds[depth - 1] : -1; }

// Memory for messages: 16 transfers of up to 8192 bytes each way.
constexpr int max_transfers = 16;

// SPI_IOC_MESSAGE(n) for an n known only at run time: the macro sizes an
// array by its argument, which C++ cannot do for a variable or for 0.
constexpr unsigned long message_request(int n)
{
    return _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, static_cast<unsigned long>(n) * sizeof(spi_ioc_transfer));
}
static_assert(message_request(1) == SPI_IOC_MESSAGE(1));
static_assert(message_request(max_transfers) == SPI_IOC_MESSAGE(max_transfers));
constexpr std::size_t max_len = 8192;
alignas(8) std::uint8_t txmem[max_transfers][max_len];
alignas(8) std::uint8_t rxmem[max_transfers][max_len];

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hex bytes into out; the count, or -1.
long parse_hex(const char* s, const char* end, std::uint8_t* out, std::size_t room)
{
    if ((end - s) % 2 != 0 || static_cast<std::size_t>(end - s) / 2 > room)
        return -1;
    std::size_t n = 0;
    for (; s < end; s += 2) {
        const int hi = hex_digit(s[0]);
        const int lo = hex_digit(s[1]);
        if (hi < 0 || lo < 0)
            return -1;
        out[n++] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return static_cast<long>(n);
}

unsigned word_size(unsigned bits) { return bits <= 8 ? 1 : bits <= 16 ? 2 : 4; }

void print_words(const std::uint8_t* p, std::size_t len, unsigned bits, bool words)
{
    if (!words) {
        for (std::size_t i = 0; i < len; ++i)
            std::printf("%02x", p[i]);
        return;
    }
    const unsigned size = word_size(bits);
    for (std::size_t at = 0; at + size <= len; at += size) {
        std::uint32_t v = 0;
        if (size == 1)
            v = p[at];
        else if (size == 2) {
            std::uint16_t w;
            std::memcpy(&w, p + at, 2);
            v = w;
        } else
            std::memcpy(&v, p + at, 4);
        std::printf("%s%x", at == 0 ? "" : ".", v);
    }
}

struct Parsed {
    spi_ioc_transfer t;
    bool words;
    unsigned bits;
};

bool parse_transfer(const char* s, const char* end, int k, Parsed& p, unsigned node_bits)
{
    std::memset(&p, 0, sizeof p);
    p.bits = node_bits;
    bool rx = true;
    while (s < end) {
        const char* comma = static_cast<const char*>(std::memchr(s, ',', static_cast<std::size_t>(end - s)));
        const char* f_end = comma != nullptr ? comma : end;
        const std::size_t f_len = static_cast<std::size_t>(f_end - s);
        if (comma != nullptr) {
            if (s[0] == 'b')
                p.t.bits_per_word = static_cast<std::uint8_t>(std::strtoul(s + 1, nullptr, 10));
            else if (f_len == 2 && std::strncmp(s, "cs", 2) == 0)
                p.t.cs_change = 1;
            else if (std::strncmp(s, "s=", 2) == 0)
                p.t.speed_hz = static_cast<std::uint32_t>(std::strtoul(s + 2, nullptr, 10));
            else if (std::strncmp(s, "tn=", 3) == 0)
                p.t.tx_nbits = static_cast<std::uint8_t>(std::strtoul(s + 3, nullptr, 10));
            else if (std::strncmp(s, "rn=", 3) == 0)
                p.t.rx_nbits = static_cast<std::uint8_t>(std::strtoul(s + 3, nullptr, 10));
            else if (f_len == 4 && std::strncmp(s, "norx", 4) == 0)
                rx = false;
            else
                return false;
            s = comma + 1;
            continue;
        }
        if (p.t.bits_per_word != 0)
            p.bits = p.t.bits_per_word;
        if (s[0] == 'z') {
            p.t.len = static_cast<std::uint32_t>(std::strtoul(s + 1, nullptr, 10));
        } else if (s[0] == 'w') {
            p.words = true;
            const unsigned size = word_size(p.bits);
            std::size_t at = 0;
            const char* w = s + 1;
            while (w < end) {
                char* stop = nullptr;
                const std::uint32_t v = static_cast<std::uint32_t>(std::strtoul(w, &stop, 16));
                if (stop == w || at + size > max_len)
                    return false;
                if (size == 1)
                    txmem[k][at] = static_cast<std::uint8_t>(v);
                else if (size == 2) {
                    const auto h = static_cast<std::uint16_t>(v);
                    std::memcpy(&txmem[k][at], &h, 2);
                } else
                    std::memcpy(&txmem[k][at], &v, 4);
                at += size;
                w = *stop == '.' ? stop + 1 : stop;
                if (stop >= end)
                    break;
            }
            p.t.len = static_cast<std::uint32_t>(at);
            p.t.tx_buf = reinterpret_cast<std::uintptr_t>(txmem[k]);
        } else {
            const long n = parse_hex(s, end, txmem[k], max_len);
            if (n < 0)
                return false;
            p.t.len = static_cast<std::uint32_t>(n);
            p.t.tx_buf = reinterpret_cast<std::uintptr_t>(txmem[k]);
        }
        break;
    }
    if (rx && p.t.len <= max_len)
        p.t.rx_buf = reinterpret_cast<std::uintptr_t>(rxmem[k]);
    return true;
}

void message(const char* text)
{
    static Parsed parsed[max_transfers];
    std::uint8_t node_bits = 8;
    if (ioctl(fd(), SPI_IOC_RD_BITS_PER_WORD, &node_bits) != 0)
        node_bits = 8;
    int n = 0;
    const char* s = text;
    const char* end = text + std::strlen(text);
    while (s < end && n < max_transfers) {
        const char* plus = std::strchr(s, '+');
        const char* t_end = plus != nullptr ? plus : end;
        if (!parse_transfer(s, t_end, n, parsed[n], node_bits)) {
            std::printf("bad transfer\n");
            return;
        }
        std::memset(rxmem[n], 0xEE, max_len);
        ++n;
        s = plus != nullptr ? plus + 1 : end;
    }
    static spi_ioc_transfer t[max_transfers];
    for (int k = 0; k < n; ++k)
        t[k] = parsed[k].t;
    const int r = ioctl(fd(), message_request(n), t);
    if (r < 0) {
        std::printf("%s\n", err_name(errno));
        return;
    }
    std::printf("%d", r);
    for (int k = 0; k < n; ++k) {
        if (t[k].rx_buf == 0)
            continue;
        std::printf(" ");
        print_words(rxmem[k], t[k].len < 64 ? t[k].len : 64, parsed[k].bits, parsed[k].words);
    }
    std::printf("\n");
}

template <typename T>
void write_request(unsigned long request, const char* value)
{
    const T v = static_cast<T>(std::strtoul(value, nullptr, 0));
    if (ioctl(fd(), request, &v) != 0)
        std::printf("%s\n", err_name(errno));
    else
        std::printf("ok\n");
}

template <typename T>
void read_request(unsigned long request)
{
    T v = 0;
    if (ioctl(fd(), request, &v) != 0)
        std::printf("%s\n", err_name(errno));
    else
        std::printf("%lu\n", static_cast<unsigned long>(v));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: spi-client DEV OP...\n");
        return 2;
    }
    const char* dev = argv[1];
    for (int i = 2; i < argc; ++i) {
        const char* op = argv[i];
        const char* eq = std::strchr(op, '=');
        const char* value = eq != nullptr ? eq + 1 : "";
        std::printf("%s: ", op);
        if (std::strcmp(op, "open") == 0 || std::strcmp(op, "openr") == 0 || std::strcmp(op, "openw") == 0) {
            const int f = open(dev, op[4] == 'r' ? O_RDONLY : op[4] == 'w' ? O_WRONLY : O_RDWR);
            if (f < 0 || depth == max_fds)
                std::printf("%s\n", err_name(errno));
            else {
                fds[depth++] = f;
                std::printf("ok\n");
            }
        } else if (std::strcmp(op, "getfl") == 0) {
            const int fl = fcntl(fd(), F_GETFL);
            const int acc = fl & O_ACCMODE;
            std::printf("%s\n",
                fl < 0                ? err_name(errno)
                    : acc == O_RDONLY ? "rdonly"
                    : acc == O_WRONLY ? "wronly"
                                      : "rdwr");
        } else if (std::strcmp(op, "close") == 0) {
            std::printf("%s\n", depth > 0 && close(fds[--depth]) == 0 ? "ok" : err_name(errno));
        } else if (std::strcmp(op, "exit") == 0) {
            std::printf("ok\n");
            std::fflush(stdout);
            _exit(0);
        } else if (std::strncmp(op, "wmode=", 6) == 0) {
            write_request<std::uint8_t>(SPI_IOC_WR_MODE, value);
        } else if (std::strncmp(op, "wmode32=", 8) == 0) {
            write_request<std::uint32_t>(SPI_IOC_WR_MODE32, value);
        } else if (std::strncmp(op, "wlsb=", 5) == 0) {
            write_request<std::uint8_t>(SPI_IOC_WR_LSB_FIRST, value);
        } else if (std::strncmp(op, "wbits=", 6) == 0) {
            write_request<std::uint8_t>(SPI_IOC_WR_BITS_PER_WORD, value);
        } else if (std::strncmp(op, "wspeed=", 7) == 0) {
            write_request<std::uint32_t>(SPI_IOC_WR_MAX_SPEED_HZ, value);
        } else if (std::strcmp(op, "rmode") == 0) {
            read_request<std::uint8_t>(SPI_IOC_RD_MODE);
        } else if (std::strcmp(op, "rmode32") == 0) {
            read_request<std::uint32_t>(SPI_IOC_RD_MODE32);
        } else if (std::strcmp(op, "rlsb") == 0) {
            read_request<std::uint8_t>(SPI_IOC_RD_LSB_FIRST);
        } else if (std::strcmp(op, "rbits") == 0) {
            read_request<std::uint8_t>(SPI_IOC_RD_BITS_PER_WORD);
        } else if (std::strcmp(op, "rspeed") == 0) {
            read_request<std::uint32_t>(SPI_IOC_RD_MAX_SPEED_HZ);
        } else if (std::strncmp(op, "read=", 5) == 0) {
            const std::size_t n = std::strtoul(value, nullptr, 10);
            const ssize_t r = read(fd(), rxmem[0], n < max_len ? n : max_len + 1);
            if (r < 0)
                std::printf("%s\n", err_name(errno));
            else {
                print_words(rxmem[0], r < 64 ? static_cast<std::size_t>(r) : 64, 8, false);
                std::printf("\n");
            }
        } else if (std::strncmp(op, "write=", 6) == 0) {
            const long n = parse_hex(value, value + std::strlen(value), txmem[0], max_len);
            const ssize_t r = n < 0 ? -1 : write(fd(), txmem[0], static_cast<std::size_t>(n));
            if (r < 0)
                std::printf("%s\n", err_name(errno));
            else
                std::printf("%zd\n", r);
        } else if (std::strcmp(op, "msg0") == 0) {
            const int r = ioctl(fd(), message_request(0), nullptr);
            std::printf("%s\n", r < 0 ? err_name(errno) : "0");
        } else if (std::strncmp(op, "msg=", 4) == 0) {
            message(value);
        } else {
            std::printf("unknown\n");
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
