// SPDX-License-Identifier: MIT
// spidev's ioctl requests on a node: settings, messages, the driver's buffers.
#include "requests.hpp"

#include "event_log.hpp"
#include "raw_syscall.hpp"
#include "session.hpp"
#include "user_copy.hpp"

#include <cerrno>
#include <cstring>
#include <linux/spi/spidev.h>
#include <optional>
#include <span>
#include <sys/ioctl.h>
#include <sys/syscall.h>

namespace sim {

constinit std::array<std::uint8_t, driver_bufsiz> bounce_tx{};
constinit std::array<std::uint8_t, driver_bufsiz> bounce_rx{};

namespace {

int fail_request(int fd, const char* name, unsigned value)
{
    const int err = errno;
    event_log("ioctl fd=%d %s value=%u error=%s", fd, name, value, errno_text(err));
    errno = err;
    return -1;
}

// A write request: the value (a byte or a 32-bit word, zero-extended),
// then spidev's answer from `set`.
template <typename T>
int write_setting(int fd, Op op, const char* name, void* arg, NodeState& node, int (*set)(NodeState&, T))
{
    T value{};
    if (!copy_in(&value, address(arg), sizeof value)) {
        errno = EFAULT;
        return fail_request(fd, name, 0);
    }
    if (injected(op))
        return fail_request(fd, name, value);
    if (const int err = set(node, value); err < 0) {
        errno = -err;
        return fail_request(fd, name, value);
    }
    event_log("ioctl fd=%d %s value=%u", fd, name, static_cast<unsigned>(value));
    return 0;
}

template <typename T>
int read_setting(int fd, Op op, const char* name, void* arg, T setting, const std::optional<std::uint8_t>& readback)
{
    const T value = readback ? static_cast<T>(*readback) : setting;
    if (injected(op))
        return fail_request(fd, name, value);
    if (!copy_out(address(arg), &value, sizeof value)) {
        errno = EFAULT;
        return fail_request(fd, name, value);
    }
    event_log("ioctl fd=%d %s value=%u", fd, name, static_cast<unsigned>(value));
    return 0;
}

int read_speed(int fd, void* arg, std::uint32_t speed, const std::optional<std::uint32_t>& readback)
{
    const std::uint32_t value = readback.value_or(speed);
    if (injected(Op::rd_speed))
        return fail_request(fd, "SPI_IOC_RD_MAX_SPEED_HZ", value);
    if (!copy_out(address(arg), &value, sizeof value)) {
        errno = EFAULT;
        return fail_request(fd, "SPI_IOC_RD_MAX_SPEED_HZ", value);
    }
    event_log("ioctl fd=%d SPI_IOC_RD_MAX_SPEED_HZ value=%u", fd, value);
    return 0;
}

int set_mode8(NodeState& node, std::uint8_t mode) { return driver_write_mode(node, mode); }
int set_mode32(NodeState& node, std::uint32_t mode) { return driver_write_mode(node, mode); }
int set_lsb_first(NodeState& node, std::uint8_t lsb) { return driver_write_lsb_first(node, lsb); }
int set_bits(NodeState& node, std::uint8_t bits) { return driver_write_bits(node, bits); }
int set_speed(NodeState& node, std::uint32_t speed) { return driver_write_speed(node, speed); }

void log_message_transfer(int fd, std::size_t n, const spi_ioc_transfer& t, std::span<const std::uint8_t> out,
    std::span<const std::uint8_t> in)
{
    std::array<std::uint8_t, sizeof(spi_ioc_transfer)> raw;
    std::memcpy(raw.data(), &t, raw.size());
    if (TransferHex hex; log_transfer_hex(hex, out, in)) {
        event_log("message fd=%d n=%zu tx_buf=0x%016llx rx_buf=0x%016llx len=%u speed_hz=%u "
                  "delay_usecs=%u bits_per_word=%u cs_change=%u tail=%02x%02x%02x%02x tx=%s rx=%s",
            fd, n, static_cast<unsigned long long>(t.tx_buf), static_cast<unsigned long long>(t.rx_buf), t.len,
            t.speed_hz, t.delay_usecs, t.bits_per_word, t.cs_change, raw[28], raw[29], raw[30], raw[31], hex.tx.data(),
            hex.rx.data());
    }
}

int fail_message(int fd, std::size_t n, int err)
{
    event_log("message fd=%d n=%zu error=%s", fd, n, errno_text(err));
    errno = err;
    return -1;
}

// SPI_IOC_MESSAGE(n) as spidev runs it: the records copied in, the
// transfers laid out in the bounce buffers (tx bytes copied in as they
// come), the whole message checked by the core before any transfer runs,
// then the transfers, then the rx bytes copied out.
int do_message(int fd, NodeState& node, long count, void* arg, std::uint64_t& pause)
{
    if (count < 0) {
        errno = static_cast<int>(-count);
        return fail_request(fd, "SPI_IOC_MESSAGE", 0);
    }
    if (count == 0)
        return 0;
    const auto n = static_cast<std::size_t>(count);
    // The largest request size field holds 511 records. Used under the
    // board's lock only, like the bounce buffers.
    static std::array<spi_ioc_transfer, 512> records;
    static std::array<BounceAt, 512> at;
    static std::array<MessageTransfer, 512> transfers;
    if (!copy_in(records.data(), address(arg), n * sizeof(spi_ioc_transfer)))
        return fail_message(fd, n, EFAULT);
    if (injected(Op::message))
        return fail_message(fd, n, errno);
    const std::span<const spi_ioc_transfer> message{records.data(), n};
    const std::size_t laid = driver_message_layout(message, at);
    for (std::size_t k = 0; k < laid; ++k)
        if (records[k].tx_buf != 0 && !copy_in(bounce_tx.data() + at[k].tx, records[k].tx_buf, records[k].len))
            return fail_message(fd, n, EFAULT);
    if (laid < n)
        return fail_message(fd, n, EMSGSIZE);
    if (const int err = driver_message_validate(message, node); err != 0)
        return fail_message(fd, n, -err);
    for (std::size_t k = 0; k < n; ++k) {
        const spi_ioc_transfer& t = records[k];
        transfers[k] = {t.tx_buf != 0 ? std::span<const std::uint8_t>{bounce_tx.data() + at[k].tx, t.len}
                                      : std::span<const std::uint8_t>{},
            t.rx_buf != 0 ? std::span<std::uint8_t>{bounce_rx.data() + at[k].rx, t.len} : std::span<std::uint8_t>{},
            t.len, t.bits_per_word, t.cs_change != 0, t.speed_hz, std::uint32_t{t.word_delay_usecs} * 1000,
            config.no_delay ? 0 : std::uint32_t{t.delay_usecs} * 1000};
    }
    driver_run_message(*board.image, config, node, {transfers.data(), n});
    for (std::size_t k = 0; k < n; ++k) {
        const spi_ioc_transfer& t = records[k];
        const std::size_t shown = t.len < driver_bufsiz ? t.len : driver_bufsiz;
        static constexpr std::array<std::uint8_t, driver_bufsiz> none{};
        log_message_transfer(fd, n, t, t.tx_buf != 0 ? transfers[k].tx : std::span{none.data(), shown},
            t.rx_buf != 0 ? std::span<const std::uint8_t>{transfers[k].rx} : std::span{none.data(), shown});
        pause += transfer_ns(node, t, k + 1 < n && t.cs_change != 0);
    }
    for (std::size_t k = 0; k < n; ++k)
        if (records[k].rx_buf != 0 && !copy_out(records[k].rx_buf, transfers[k].rx.data(), records[k].len))
            return fail_message(fd, n, EFAULT);
    return static_cast<int>(driver_message_total(message));
}

} // namespace

bool node_usable(NodeState& node, std::span<char> why)
{
    if (node_check(node, why))
        return true;
    // A request cut short that the lock's take-over did not see (the board
    // was left so in the file): repaired as a dead holder's is.
    const std::size_t repaired = board_recover(*board.image);
    event_log("board: a request was cut short; %zu node(s) repaired or reset", repaired);
    return node_check(node, why) && node.chip.chip != Chip::none;
}

int node_request(int fd, NodeState& node, unsigned long request, void* arg, std::uint64_t& pause)
{
    std::array<char, 96> why{};
    if (!node_usable(node, why)) {
        event_log("ioctl fd=%d board damaged: %s", fd, why.data());
        errno = EIO;
        return -1;
    }
    if (_IOC_TYPE(request) != SPI_IOC_MAGIC) {
        event_log("ioctl fd=%d request=0x%lx error=ENOTTY", fd, request);
        errno = ENOTTY;
        return -1;
    }
    switch (request) {
    case SPI_IOC_WR_MODE:
        return write_setting<std::uint8_t>(fd, Op::wr_mode, "SPI_IOC_WR_MODE", arg, node, set_mode8);
    case SPI_IOC_WR_MODE32:
        return write_setting<std::uint32_t>(fd, Op::wr_mode, "SPI_IOC_WR_MODE32", arg, node, set_mode32);
    case SPI_IOC_RD_MODE:
        return read_setting(fd, Op::rd_mode, "SPI_IOC_RD_MODE", arg, static_cast<std::uint8_t>(driver_read_mode(node)),
            config.readback_mode);
    case SPI_IOC_RD_MODE32:
        return read_setting(fd, Op::rd_mode, "SPI_IOC_RD_MODE32", arg, driver_read_mode(node), config.readback_mode);
    case SPI_IOC_WR_LSB_FIRST:
        return write_setting<std::uint8_t>(fd, Op::wr_mode, "SPI_IOC_WR_LSB_FIRST", arg, node, set_lsb_first);
    case SPI_IOC_RD_LSB_FIRST:
        return read_setting(
            fd, Op::rd_mode, "SPI_IOC_RD_LSB_FIRST", arg, driver_read_lsb_first(node), std::optional<std::uint8_t>{});
    case SPI_IOC_WR_BITS_PER_WORD:
        return write_setting<std::uint8_t>(fd, Op::wr_bits, "SPI_IOC_WR_BITS_PER_WORD", arg, node, set_bits);
    case SPI_IOC_RD_BITS_PER_WORD:
        return read_setting(fd, Op::rd_bits, "SPI_IOC_RD_BITS_PER_WORD", arg, driver_bits(node), config.readback_bits);
    case SPI_IOC_WR_MAX_SPEED_HZ:
        return write_setting<std::uint32_t>(fd, Op::wr_speed, "SPI_IOC_WR_MAX_SPEED_HZ", arg, node, set_speed);
    case SPI_IOC_RD_MAX_SPEED_HZ:
        return read_speed(fd, arg, node.speed, config.readback_speed);
    default:
        break;
    }
    const long count = driver_message_count(request);
    if (count == -ENOTTY) {
        event_log("ioctl fd=%d request=0x%lx error=ENOTTY", fd, request);
        errno = ENOTTY;
        return -1;
    }
    return do_message(fd, node, count, arg, pause);
}

std::uint64_t transfer_ns(const NodeState& node, const spi_ioc_transfer& t, bool cs_change_before_next)
{
    std::uint64_t ns = 0;
    if (config.realtime || config.clock == SIMCHIP_CLOCK_REAL)
        ns += driver_wire_ns(node, t.len, t.speed_hz, t.bits_per_word, t.word_delay_usecs);
    if (!config.no_delay)
        ns += simchip_after_transfer_ns(std::uint32_t{t.delay_usecs} * 1000, cs_change_before_next ? 1 : 0);
    return ns;
}

void pause_ns(std::uint64_t ns)
{
    if (ns == 0)
        return;
    struct {
        long sec;
        long nsec;
    } pause{static_cast<long>(ns / 1000000000ULL), static_cast<long>(ns % 1000000000ULL)};
    sys(SYS_nanosleep, &pause, nullptr);
}

} // namespace sim
