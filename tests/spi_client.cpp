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
//     bN (bits per word) cs (cs_change) s=HZ d=US (delay after it) tn=N rn=N
//     (tx/rx_nbits) norx
//     (no rx buffer), then its data: hex bytes, wHEX.HEX (words of the
//     transfer's word size, in memory) or zN (N bytes, no tx buffer)
//   handler=N        writes DAC B words in a loop while a SIGALRM handler
//                    (sigaction, every 200 us) writes DAC A words, until the
//                    handler has written N: "done" (or "short"), and the
//                    writes that failed
//   wire=LEN:HZ      LEN-byte transfers at HZ in words of 8, 16, 24 and 32
//                    bits (the least time of three each): whether each took
//                    at least its time on the wire (whole words x bits /
//                    HZ), and the wider words about their share of the
//                    8-bit one's
//   rates=N          on an ADS1158 with a board clock in its real mode: the
//                    conversion time as N pulses and the status reads after
//                    them bracket it, in four configurations, and whether DRATE 00 against 01
//                    and CHOP on against off come out near the datasheet's
//                    ratios (4 and 2)
//   fuzz=SEED:COUNT  COUNT requests drawn from SEED (the same on every
//                    machine): settings in and out of range, messages of
//                    1 to 4 transfers with their own word sizes, speeds and
//                    cs_change, the chips' commands and words and junk,
//                    reads and writes; each printed as the op it stands for
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/time.h>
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
            else if (std::strncmp(s, "d=", 2) == 0)
                p.t.delay_usecs = static_cast<std::uint16_t>(std::strtoul(s + 2, nullptr, 10));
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

const char* device = nullptr;
bool run_op(const char* dev, const char* op);

// --- fuzz=SEED:COUNT ---------------------------------------------------------

// splitmix64: the same stream of numbers on every machine and ABI.
std::uint64_t draw(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31U);
}

unsigned below(std::uint64_t& state, unsigned n) { return static_cast<unsigned>(draw(state) % n); }

template <std::size_t N>
std::uint32_t pick(std::uint64_t& state, const std::uint32_t (&from)[N])
{
    return from[below(state, N)];
}

// Appends to `out` (with room left) as snprintf does, keeping `at`.
struct Text {
    char* out;
    std::size_t room;
    std::size_t at;
    void add(const char* fmt, unsigned long a = 0)
    {
        if (at < room)
            at += static_cast<std::size_t>(std::snprintf(out + at, room - at, fmt, a));
    }
    void text(const char* word)
    {
        if (at < room)
            at += static_cast<std::size_t>(std::snprintf(out + at, room - at, "%s", word));
    }
};

// The bytes of a transfer: a chip's command or word, or junk.
void fuzz_bytes(std::uint64_t& state, Text& t, std::size_t len)
{
    static const std::uint32_t commands[] = {0x00, 0x30, 0x80, 0xC0, 0x40, 0x50, 0x60, 0x70, 0x10, 0xA0};
    std::size_t k = 0;
    switch (below(state, 4)) {
    case 0: // an ADS1158 command (register commands with an address), then data
        t.add("%02lx", pick(state, commands) | (below(state, 2) != 0 ? below(state, 10) : 0));
        k = 1;
        break;
    case 1: // a DAC8554 word: control byte, then 16 data bits
        t.add("%02lx", below(state, 256) & 0x3FU);
        k = 1;
        break;
    default:
        break;
    }
    for (; k < len; ++k)
        t.add("%02lx", below(state, 3) == 0 ? 0 : below(state, 256));
}

// One transfer of a message: its fields, then its data.
void fuzz_transfer(std::uint64_t& state, Text& t)
{
    static const std::uint32_t bits[] = {8, 8, 8, 16, 24, 32, 12, 9, 33, 0};
    static const std::uint32_t speeds[] = {10000, 100000, 500000, 1000000, 8000000, 50000000, 9999, 0};
    const bool big = below(state, 40) == 0;
    if (below(state, 3) == 0)
        t.add("b%lu,", pick(state, bits));
    if (below(state, 4) == 0)
        t.text("cs,");
    if (big)
        t.add("s=%lu,", 20000000);
    else if (below(state, 3) == 0)
        t.add("s=%lu,", pick(state, speeds));
    if (below(state, 8) == 0)
        t.text("norx,");
    const std::size_t len = big ? 4094 + below(state, 4) : below(state, 12);
    switch (below(state, 8)) {
    case 0:
        t.add("z%lu", len);
        break;
    case 1: // words of the transfer's size
        t.add("w%lx", draw(state) & 0xFFFFFFFFU);
        for (std::size_t k = 1; k < len / 3; ++k)
            t.add(".%lx", draw(state) & 0xFFFFFFFFU);
        break;
    default:
        fuzz_bytes(state, t, len);
        break;
    }
}

void fuzz_op(std::uint64_t& state, Text& t)
{
    static const std::uint32_t modes[] = {0, 1, 2, 3, 4, 8, 0x10, 0x20, 0x100, 0x800, 0x10000};
    static const std::uint32_t node_bits[] = {0, 7, 8, 9, 12, 16, 24, 32, 33};
    static const std::uint32_t node_speeds[] = {0, 1, 9999, 10000, 500000, 1000000, 20000000, 4294967295U};
    const unsigned what = below(state, 20);
    if (what < 2) {
        t.add("wmode32=%lu", pick(state, modes) | (below(state, 4) == 0 ? below(state, 4) : 0));
    } else if (what < 4) {
        t.add("wbits=%lu", pick(state, node_bits));
    } else if (what < 6) {
        t.add("wspeed=%lu", pick(state, node_speeds));
    } else if (what == 6) {
        static const char* const reads[] = {"rmode32", "rbits", "rspeed", "rlsb", "rmode"};
        t.text(reads[below(state, 5)]);
    } else if (what == 7) {
        t.add("wlsb=%lu", below(state, 3));
    } else if (what == 8) {
        t.add("read=%lu", below(state, 10) == 0 ? 4097 : below(state, 24));
    } else if (what == 9) {
        t.text("write=");
        fuzz_bytes(state, t, below(state, 12));
    } else {
        t.text("msg=");
        const unsigned n = 1 + below(state, 4);
        for (unsigned k = 0; k < n; ++k) {
            if (k != 0)
                t.text("+");
            fuzz_transfer(state, t);
        }
    }
}

void fuzz(const char* value)
{
    char* colon = nullptr;
    std::uint64_t state = std::strtoull(value, &colon, 10);
    const unsigned long count = *colon == ':' ? std::strtoul(colon + 1, nullptr, 10) : 0;
    std::printf("%lu requests\n", count);
    static char op[4 * 9000];
    for (unsigned long k = 0; k < count; ++k) {
        Text t{op, sizeof op, 0};
        fuzz_op(state, t);
        run_op(device, op);
    }
}

// --- handler=N ----------------------------------------------------------------

volatile std::sig_atomic_t alarm_writes = 0;
volatile std::sig_atomic_t alarm_failures = 0;

void on_alarm(int)
{
    static const std::uint8_t word[3] = {0x10, 0x40, 0x00}; // DAC A <- 0x4000, update A
    const int err = errno;
    if (write(fd(), word, sizeof word) == static_cast<ssize_t>(sizeof word))
        alarm_writes = alarm_writes + 1;
    else
        alarm_failures = alarm_failures + 1;
    errno = err;
}

void handler(const char* value)
{
    const long n = std::strtol(value, nullptr, 10);
    struct sigaction act { };
    act.sa_handler = on_alarm;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    const itimerval every{{0, 200}, {0, 200}};
    if (sigaction(SIGALRM, &act, nullptr) != 0 || setitimer(ITIMER_REAL, &every, nullptr) != 0) {
        std::printf("%s\n", err_name(errno));
        return;
    }
    static const std::uint8_t word[3] = {0x12, 0xC0, 0x00}; // DAC B <- 0xC000, update B
    long failed = 0;
    for (unsigned long k = 0; k < 10000000UL && alarm_writes < n; ++k)
        if (write(fd(), word, sizeof word) != static_cast<ssize_t>(sizeof word))
            ++failed;
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    signal(SIGALRM, SIG_DFL);
    // The timer may fire once more between the loop's end and its stop.
    std::printf("%s (failed %ld)\n", alarm_writes >= n ? "done" : "short", failed + static_cast<long>(alarm_failures));
}

// --- wire=LEN:HZ ---------------------------------------------------------------

// The time one transfer of `len` bytes in words of `bits` at `hz` took, in
// ns; -1 when the driver refused it.
long long timed_transfer(std::size_t len, unsigned bits, unsigned hz)
{
    spi_ioc_transfer t{};
    t.tx_buf = reinterpret_cast<std::uintptr_t>(txmem[0]);
    t.rx_buf = reinterpret_cast<std::uintptr_t>(rxmem[0]);
    t.len = static_cast<std::uint32_t>(len);
    t.bits_per_word = static_cast<std::uint8_t>(bits);
    t.speed_hz = hz;
    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const int r = ioctl(fd(), SPI_IOC_MESSAGE(1), &t);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (r != static_cast<int>(len))
        return -1;
    return (end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
}

void wire(const char* value)
{
    char* colon = nullptr;
    const std::size_t len = std::strtoul(value, &colon, 10);
    const auto hz = static_cast<unsigned>(*colon == ':' ? std::strtoul(colon + 1, nullptr, 10) : 0);
    if (len == 0 || len > max_len || len % 4 != 0 || hz == 0) {
        std::printf("bad\n");
        return;
    }
    std::memset(txmem[0], 0, len);
    std::printf("\n");
    long long took_8 = 0;
    for (const unsigned bits : {8U, 16U, 24U, 32U}) {
        const long long words = static_cast<long long>(len / word_size(bits));
        const long long wire_ns = (words * bits * 1000000000LL + hz - 1) / hz;
        // The least of three: a host that is late only adds to the time.
        long long took = -1;
        for (int k = 0; k < 3; ++k) {
            const long long once = timed_transfer(len, bits, hz);
            if (once < 0) {
                took = -1;
                break;
            }
            took = took < 0 || once < took ? once : took;
        }
        if (bits == 8)
            took_8 = took;
        std::printf("  b%u: %s", bits,
            took < 0              ? err_name(errno)
                : took >= wire_ns ? "not shorter than the wire"
                                  : "SHORTER than the wire");
        // Its share of the 8-bit transfer's time (24-bit words are stored
        // in 4 bytes and clock 24 bits: 3/4 of it), within a quarter.
        if (bits != 8 && took > 0 && took_8 > 0) {
            const double share = static_cast<double>(took) / static_cast<double>(took_8);
            const double want = static_cast<double>(words * bits) / static_cast<double>(len * 8);
            std::printf(", %s its share", share > want * 0.75 && share < want * 1.25 ? "about" : "NOT");
        }
        std::printf("\n");
    }
}

// --- rates=N -------------------------------------------------------------------

// One message of `len` bytes out of and into the first buffers; false when
// the driver refused it.
bool exchange(std::size_t len)
{
    spi_ioc_transfer t{};
    t.tx_buf = reinterpret_cast<std::uintptr_t>(txmem[0]);
    t.rx_buf = reinterpret_cast<std::uintptr_t>(rxmem[0]);
    t.len = static_cast<std::uint32_t>(len);
    return ioctl(fd(), SPI_IOC_MESSAGE(1), &t) == static_cast<int>(len);
}

long long monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The ADS1158 set to CONFIG0 and CONFIG1, then its conversion time as
// pulses and status reads bracket it, in ns: over `trials` pulses, the
// latest start of a read that did not see NEW yet and the earliest end of
// one that did, both from the pulse's start; the middle of the two (or the
// latter, should a slow host make them cross or never read before NEW).
// -1 when a request failed or no result came within a second.
long long conversion_ns(std::uint8_t config0, std::uint8_t config1, long trials)
{
    const std::uint8_t setup[3] = {0x70, config0, config1}; // WREG CONFIG0 and on, MUL
    std::memcpy(txmem[0], setup, sizeof setup);
    if (!exchange(sizeof setup))
        return -1;
    long long before = 0;
    long long after = -1;
    for (long k = 0; k < trials; ++k) {
        txmem[0][0] = 0x80; // pulse convert
        const long long start = monotonic_ns();
        if (!exchange(1))
            return -1;
        long long seen = -1;
        while (seen < 0 && monotonic_ns() - start < 1000000000LL) {
            const std::uint8_t read[4] = {0x30, 0, 0, 0}; // channel data, register format
            std::memcpy(txmem[0], read, sizeof read);
            const long long asked = monotonic_ns() - start;
            if (!exchange(sizeof read))
                return -1;
            if ((rxmem[0][1] & 0x80) != 0)
                seen = monotonic_ns() - start;
            else if (asked > before)
                before = asked;
        }
        if (seen < 0)
            return -1;
        after = after < 0 || seen < after ? seen : after;
    }
    return before > 0 && before < after ? (before + after) / 2 : after;
}

// The data rates' ratios on the board clock in its real mode, with wide
// margins for a loaded machine: fixed-channel DRATE 00 against DRATE 01
// (8192 against 2048 fCLK cycles: 4), and auto-scan DRATE 01 with CHOP
// against without (twice). "about" when the ratio is within its margin;
// otherwise the times measured.
void rates(const char* value)
{
    const long trials = std::strtol(value, nullptr, 10);
    const long long drate00 = conversion_ns(0x2A, 0x80, trials);
    const long long drate01 = conversion_ns(0x2A, 0x81, trials);
    const long long chop_off = conversion_ns(0x0A, 0x81, trials);
    const long long chop_on = conversion_ns(0x0E, 0x81, trials);
    if (drate00 <= 0 || drate01 <= 0 || chop_off <= 0 || chop_on <= 0) {
        std::printf("failed\n");
        return;
    }
    const double drate = static_cast<double>(drate00) / static_cast<double>(drate01);
    const double chop = static_cast<double>(chop_on) / static_cast<double>(chop_off);
    if (drate > 2.5 && drate < 6 && chop > 1.4 && chop < 3)
        std::printf("DRATE 00/01 about 4, CHOP on/off about 2\n");
    else
        std::printf(
            "DRATE 00 %lld ns, 01 %lld ns; CHOP on %lld ns, off %lld ns\n", drate00, drate01, chop_on, chop_off);
}

// One request as its op text says; false for an op it does not know.
bool run_op(const char* dev, const char* op)
{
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
    } else if (std::strncmp(op, "fuzz=", 5) == 0) {
        fuzz(value);
    } else if (std::strncmp(op, "handler=", 8) == 0) {
        handler(value);
    } else if (std::strncmp(op, "wire=", 5) == 0) {
        wire(value);
    } else if (std::strncmp(op, "rates=", 6) == 0) {
        rates(value);
    } else {
        std::printf("unknown\n");
        return false;
    }
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: spi-client DEV OP...\n");
        return 2;
    }
    device = argv[1];
    for (int i = 2; i < argc; ++i)
        if (!run_op(device, argv[i]))
            return 2;
    return 0;
}
