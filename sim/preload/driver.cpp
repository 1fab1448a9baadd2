// SPDX-License-Identifier: MIT
// spidev's answers as pure functions over one node's state, and paths resolved as the kernel does.
#include "driver.hpp"

#include "chips.hpp"
#include "event_log.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace sim {

namespace {

// The uapi's mode bits, by value: the host's headers may be older.
constexpr std::uint32_t m_cpha = 1U << 0, m_cpol = 1U << 1, m_cs_high = 1U << 2, m_lsb_first = 1U << 3,
                        m_3wire = 1U << 4, m_loop = 1U << 5, m_no_cs = 1U << 6, m_ready = 1U << 7, m_tx_dual = 1U << 8,
                        m_tx_quad = 1U << 9, m_rx_dual = 1U << 10, m_rx_quad = 1U << 11, m_cs_word = 1U << 12,
                        m_tx_octal = 1U << 13, m_rx_octal = 1U << 14, m_3wire_hiz = 1U << 15, m_rx_cpha_flip = 1U << 16,
                        m_mosi_idle_low = 1U << 17, m_mosi_idle_high = 1U << 18, m_no_tx = 1U << 31, m_no_rx = 1U << 30;
constexpr std::uint32_t mode_mask_6_1 = m_cpha | m_cpol | m_cs_high | m_lsb_first | m_3wire | m_loop | m_no_cs |
    m_ready | m_tx_dual | m_tx_quad | m_tx_octal | m_rx_dual | m_rx_quad | m_rx_octal | m_rx_cpha_flip;
constexpr std::uint32_t multi_wire = m_tx_dual | m_tx_quad | m_tx_octal | m_rx_dual | m_rx_quad | m_rx_octal;

static_assert(SPI_CPHA == m_cpha && SPI_CPOL == m_cpol && SPI_LSB_FIRST == m_lsb_first && SPI_READY == m_ready);

constexpr std::uint32_t nbits_single = 1, nbits_dual = 2, nbits_quad = 4, nbits_octal = 8;

int bit_count(std::uint32_t v) { return __builtin_popcount(v); }

// One of tx_nbits / rx_nbits, as the core checks it for a transfer with
// that buffer: the field keeps the low bits only; 0 means single.
bool nbits_ok(std::uint8_t value, std::uint32_t mode, bool rx, const KernelAbi& abi)
{
    std::uint32_t n = value & abi.nbits_mask;
    if (n == 0)
        n = nbits_single;
    const std::uint32_t dual = rx ? m_rx_dual : m_tx_dual;
    const std::uint32_t quad = rx ? m_rx_quad : m_tx_quad;
    const std::uint32_t octal = abi.octal_nbits ? (rx ? m_rx_octal : m_tx_octal) : 0;
    if (n != nbits_single && n != nbits_dual && n != nbits_quad && !(abi.octal_nbits && n == nbits_octal))
        return false;
    if (n == nbits_dual && (mode & (dual | quad | octal)) == 0)
        return false;
    if (n == nbits_quad && (mode & (quad | octal)) == 0)
        return false;
    if (n == nbits_octal && (mode & octal) == 0)
        return false;
    return true;
}

} // namespace

const KernelAbi kernel_6_1{"6.1", mode_mask_6_1, (1U << 17) - 1, 0x7, false};
const KernelAbi kernel_6_12{"6.12", mode_mask_6_1 | m_3wire_hiz | m_mosi_idle_low, (1U << 19) - 1, 0xF, true};

int driver_setup(NodeState& node, std::uint32_t mode, std::uint8_t bits, const KernelAbi& abi)
{
    if (bit_count(mode & (m_tx_dual | m_tx_quad | m_no_tx)) > 1 ||
        bit_count(mode & (m_rx_dual | m_rx_quad | m_no_rx)) > 1)
        return -EINVAL;
    if ((mode & m_3wire) != 0 && (mode & multi_wire) != 0)
        return -EINVAL;
    if (abi.octal_nbits && (mode & m_mosi_idle_low) != 0 && (mode & m_mosi_idle_high) != 0)
        return -EINVAL;
    std::uint32_t bad = mode & ~(SIMCHIP_CTLR_MODE_BITS | m_cs_word | m_no_tx | m_no_rx);
    const std::uint32_t ugly = bad & multi_wire; // dropped with a warning
    mode &= ~ugly;
    bad &= ~ugly;
    if (bad != 0)
        return -EINVAL;
    if (bits == 0)
        bits = driver_default_bits;
    else if (simchip_ctlr_bits_ok(bits) == 0)
        return -EINVAL;
    node.mode = mode;
    node.bits = bits;
    chip_select(node.chip, false, trace_for(node.path.data())); // spi_setup ends with the device deselected
    trace_flush();
    return 0;
}

int driver_write_mode(NodeState& node, std::uint32_t mode, const KernelAbi& abi)
{
    if ((mode & ~abi.mode_mask) != 0)
        return -EINVAL;
    mode |= node.mode & ~abi.mode_mask;
    return driver_setup(node, mode & abi.user_mask, driver_bits(node), abi);
}

int driver_write_lsb_first(NodeState& node, std::uint8_t lsb_first, const KernelAbi& abi)
{
    const std::uint32_t mode = lsb_first != 0 ? node.mode | m_lsb_first : node.mode & ~m_lsb_first;
    return driver_setup(node, mode, driver_bits(node), abi);
}

int driver_write_bits(NodeState& node, std::uint8_t bits, const KernelAbi& abi)
{
    return driver_setup(node, node.mode, bits, abi);
}

int driver_write_speed(NodeState& node, std::uint32_t speed, const KernelAbi& abi)
{
    if (speed == 0)
        return -EINVAL;
    // spi_setup with the speed as the device's maximum, which is put back
    // afterwards: the controller takes any speed; the chip is deselected.
    if (const int err = driver_setup(node, node.mode, driver_bits(node), abi); err != 0)
        return err;
    node.speed = speed;
    return 0;
}

std::uint32_t driver_read_mode(const NodeState& node, const KernelAbi& abi) { return node.mode & abi.mode_mask; }

std::uint8_t driver_read_lsb_first(const NodeState& node) { return (node.mode & m_lsb_first) != 0 ? 1 : 0; }

std::uint8_t driver_bits(const NodeState& node) { return node.bits == 0 ? driver_default_bits : node.bits; }

void driver_last_close(NodeState& node) { node.speed = driver_default_speed; }

long driver_message_count(unsigned long request)
{
    if (_IOC_TYPE(request) != SPI_IOC_MAGIC || _IOC_NR(request) != 0 || _IOC_DIR(request) != _IOC_WRITE)
        return -ENOTTY;
    const std::size_t size = _IOC_SIZE(request);
    if (size % sizeof(spi_ioc_transfer) != 0)
        return -EINVAL;
    return static_cast<long>(size / sizeof(spi_ioc_transfer));
}

std::size_t driver_message_layout(
    std::span<const spi_ioc_transfer> records, std::span<BounceAt> offsets, std::size_t align)
{
    std::uint64_t total = 0;
    std::uint64_t tx_total = 0;
    std::uint64_t rx_total = 0;
    for (std::size_t k = 0; k < records.size(); ++k) {
        const spi_ioc_transfer& t = records[k];
        const std::uint64_t aligned = (std::uint64_t{t.len} + align - 1) / align * align;
        total += t.len;
        if (total > INT_MAX || t.len > INT_MAX)
            return k;
        offsets[k] = {0, 0};
        if (t.rx_buf != 0) {
            offsets[k].rx = static_cast<std::uint32_t>(rx_total);
            rx_total += aligned;
            if (rx_total > driver_bufsiz)
                return k;
        }
        if (t.tx_buf != 0) {
            offsets[k].tx = static_cast<std::uint32_t>(tx_total);
            tx_total += aligned;
            if (tx_total > driver_bufsiz)
                return k;
        }
    }
    return records.size();
}

int driver_message_validate(std::span<const spi_ioc_transfer> records, const NodeState& node, const KernelAbi& abi)
{
    if (records.empty())
        return -EINVAL;
    for (const spi_ioc_transfer& t : records) {
        const std::uint32_t bits = t.bits_per_word != 0 ? t.bits_per_word : driver_bits(node);
        if (simchip_ctlr_bits_ok(bits) == 0)
            return -EINVAL;
        if (t.len % simchip_word_size(bits) != 0)
            return -EINVAL;
        // The speed: the transfer's, else the node's; none below the
        // controller's minimum.
        if ((t.speed_hz != 0 ? t.speed_hz : node.speed) < SIMCHIP_CTLR_MIN_SPEED_HZ)
            return -EINVAL;
        if (t.tx_buf != 0 && !nbits_ok(t.tx_nbits, node.mode, false, abi))
            return -EINVAL;
        if (t.rx_buf != 0 && !nbits_ok(t.rx_nbits, node.mode, true, abi))
            return -EINVAL;
    }
    return 0;
}

long driver_message_total(std::span<const spi_ioc_transfer> records)
{
    long total = 0;
    for (const spi_ioc_transfer& t : records)
        total += static_cast<long>(t.len);
    return total;
}

int driver_rw_check(const NodeState& node, std::size_t count)
{
    if (count > driver_bufsiz)
        return -EMSGSIZE;
    if (node.speed < SIMCHIP_CTLR_MIN_SPEED_HZ)
        return -EINVAL;
    return count % simchip_word_size(driver_bits(node)) != 0 ? -EINVAL : 0;
}

namespace {

// Next frame of the reply queue, or nullptr when it is spent.
const Reply* next_reply(BoardImage& board, const Config& config)
{
    if (board.reply_next >= config.reply_count)
        return nullptr;
    const Reply* r = &config.replies[board.reply_next];
    if (++board.reply_used >= r->repeat) {
        ++board.reply_next;
        board.reply_used = 0;
    }
    return r;
}

// First DAC8554 on the board, the one wires start from.
const Dac8554* wired_dac(const BoardImage& board)
{
    for (const NodeState& n : board.nodes)
        if (n.chip.chip == Chip::dac8554)
            return &n.chip.dac;
    return nullptr;
}

// Bytes clocked with the chip selected, in words of `bits`, at `time` on
// the board clock.
void clock_words(const BoardImage& board, const Config& config, NodeState& node, std::span<const std::uint8_t> tx,
    std::span<std::uint8_t> rx, std::uint8_t bits, const Trace* trace, TransferTime time)
{
    const Dac8554* dac = wiring_any(config.wiring) ? wired_dac(board) : nullptr;
    chip_transfer(node.chip, dac, config.wiring, tx, rx, bits, spi_mode(node.mode), trace, time);
}

std::uint64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

// A node's ADS1158 on the board clock: what the board keeps of it and the
// settings, or not clocked when the clock is off.
simchip_ads1158_time adc_time_of(const BoardImage& board, const Config& config, std::size_t slot)
{
    simchip_ads1158_time time{};
    simchip_ads1158_time_reset(&time);
    if (config.clock == SIMCHIP_CLOCK_OFF || slot >= max_nodes)
        return time;
    time.clocked = 1;
    time.start_pin = config.adc_start ? 1 : 0;
    time.fclk_hz = config.adc_fclk_hz;
    time.now_ns = board.adc_now_ns[slot];
    time.done_ns = board.adc_done_ns[slot];
    time.idle_from_ns = board.adc_idle_from_ns[slot];
    return time;
}

// A node's DAC8554 outputs on the board clock, as the board keeps them. A
// move the clock has not reached (a real clock from another boot, a board
// that was in the other mode) counts as settled long ago.
simchip_dac8554_time dac_time_of(const BoardImage& board, std::size_t slot, std::uint64_t now)
{
    simchip_dac8554_time time{};
    for (std::size_t ch = 0; ch < 4 && slot < max_nodes; ++ch) {
        time.changed_ns[ch] = board.dac_changed_ns[slot * 4 + ch];
        time.from[ch] = board.dac_from[slot * 4 + ch];
        if (time.changed_ns[ch] > now) {
            time.changed_ns[ch] = 0;
            time.from[ch] = board.nodes[slot].chip.dac.output[ch];
        }
    }
    return time;
}

void keep_dac_time(BoardImage& board, std::size_t slot, const simchip_dac8554_time& time)
{
    for (std::size_t ch = 0; ch < 4 && slot < max_nodes; ++ch) {
        board.dac_changed_ns[slot * 4 + ch] = time.changed_ns[ch];
        board.dac_from[slot * 4 + ch] = time.from[ch];
    }
}

// The slot of the first DAC8554 on the board, the one wires start from, or
// max_nodes.
std::size_t wired_dac_slot(const BoardImage& board)
{
    for (std::size_t i = 0; i < max_nodes; ++i)
        if (board.nodes[i].chip.chip == Chip::dac8554)
            return i;
    return max_nodes;
}

void keep_adc_time(BoardImage& board, std::size_t slot, const simchip_ads1158_time& time)
{
    if (!time.clocked || slot >= max_nodes)
        return;
    board.adc_now_ns[slot] = time.now_ns;
    board.adc_done_ns[slot] = time.done_ns;
    board.adc_idle_from_ns[slot] = time.idle_from_ns;
}

void apply_reply(BoardImage& board, const Config& config, std::span<std::uint8_t> rx)
{
    if (const Reply* r = next_reply(board, config); r != nullptr) {
        std::memset(rx.data(), 0, rx.size());
        std::memcpy(rx.data(), config.reply_bytes.data() + r->offset, r->length < rx.size() ? r->length : rx.size());
    }
}

} // namespace

void driver_run_message(
    BoardImage& board, const Config& config, NodeState& node, std::span<const MessageTransfer> transfers)
{
    static thread_local std::array<std::uint8_t, driver_bufsiz> zeros{};
    static thread_local std::array<std::uint8_t, driver_bufsiz> scratch{};
    bool keep = false;
    const Trace* trace = trace_for(node.path.data());
    if (trace != nullptr)
        trace_times(config.clock == SIMCHIP_CLOCK_WIRE);
    const auto slot = static_cast<std::size_t>(&node - board.nodes.data());
    simchip_ads1158_time adc_time = adc_time_of(board, config, slot);
    const bool clocked = config.clock != SIMCHIP_CLOCK_OFF;
    const bool moves = clocked && node.chip.chip == Chip::dac8554;
    const bool wired = clocked && node.chip.chip == Chip::ads1158 && wiring_any(config.wiring);
    std::uint64_t now = config.clock == SIMCHIP_CLOCK_REAL ? monotonic_ns() : board.wire_clock_ns;
    simchip_dac8554_time dac_time{};
    simchip_dac8554_time wired_time{};
    if (moves)
        dac_time = dac_time_of(board, slot, now);
    if (wired)
        wired_time = dac_time_of(board, wired_dac_slot(board), now);
    chip_select(node.chip, true);
    for (std::size_t k = 0; k < transfers.size(); ++k) {
        const MessageTransfer& t = transfers[k];
        const std::uint8_t bits = t.bits != 0 ? t.bits : driver_bits(node);
        const std::uint32_t speed = t.speed_hz != 0 ? t.speed_hz : node.speed;
        // A transfer with neither buffer never reaches the chip: the SPI
        // core skips it and counts its length as moved.
        if (!t.tx.empty() || !t.rx.empty()) {
            const std::uint64_t wire = simchip_wire_ns(t.len, bits, speed, t.word_delay_ns);
            // Buffered transfers are within the bounce buffer.
            std::size_t done = 0;
            while (done < t.len) {
                const std::size_t piece = t.len - done < driver_bufsiz ? t.len - done : driver_bufsiz;
                const std::span<const std::uint8_t> out =
                    t.tx.empty() ? std::span<const std::uint8_t>{zeros.data(), piece} : t.tx.subspan(done, piece);
                const std::span<std::uint8_t> in =
                    t.rx.empty() ? std::span<std::uint8_t>{scratch.data(), piece} : t.rx.subspan(done, piece);
                clock_words(board, config, node, out, in, bits, trace,
                    TransferTime{adc_time.clocked != 0 ? &adc_time : nullptr, moves ? &dac_time : nullptr,
                        wired ? &wired_time : nullptr, config.adc_signals ? &config.adc_signal : nullptr, now, wire,
                        t.len, static_cast<std::uint32_t>(done)});
                done += piece;
            }
            now += wire;
        }
        now += simchip_after_transfer_ns(t.delay_ns, t.cs_change && k + 1 < transfers.size() ? 1 : 0);
        if (!t.rx.empty())
            apply_reply(board, config, t.rx.first(t.len));
        else
            next_reply(board, config);
        ++node.transfers;
        if (t.cs_change) {
            if (k + 1 == transfers.size()) {
                keep = true;
            } else {
                chip_select(node.chip, false, trace);
                chip_select(node.chip, true);
            }
        }
    }
    if (!keep)
        chip_select(node.chip, false, trace);
    keep_adc_time(board, slot, adc_time);
    if (moves)
        keep_dac_time(board, slot, dac_time);
    if (config.clock == SIMCHIP_CLOCK_WIRE)
        board.wire_clock_ns = now + SIMCHIP_WIRE_GAP_NS;
    if (trace != nullptr)
        trace_flush();
}

void driver_exchange(BoardImage& board, const Config& config, NodeState& node, std::span<const std::uint8_t> tx,
    std::span<std::uint8_t> rx)
{
    const MessageTransfer t{
        tx, rx, static_cast<std::uint32_t>(tx.size() < rx.size() ? tx.size() : rx.size()), 8, false};
    driver_run_message(board, config, node, {&t, 1});
}

std::uint64_t driver_wire_ns(
    const NodeState& node, std::size_t bytes, std::uint32_t speed_hz, std::uint8_t bits, std::uint8_t word_delay_usecs)
{
    const std::uint32_t speed = speed_hz != 0 ? speed_hz : node.speed;
    const std::uint32_t word = bits != 0 ? bits : driver_bits(node);
    // A transfer is at most spidev's buffer, far below 2^32 bytes.
    return simchip_wire_ns(static_cast<std::uint32_t>(bytes), word, speed, std::uint32_t{word_delay_usecs} * 1000);
}

bool path_resolve(int dirfd, const char* path, std::span<char> out)
{
    if (path == nullptr || *path == '\0')
        return false;
    // The path still to walk, absolute; symlinks' targets are spliced in.
    static thread_local std::array<char, std::size_t{2} * PATH_MAX> pending;
    static thread_local std::array<char, std::size_t{2} * PATH_MAX> next;
    const std::size_t len = std::strlen(path);
    if (path[0] == '/') {
        if (len >= pending.size())
            return false;
        std::memcpy(pending.data(), path, len + 1);
    } else {
        std::array<char, PATH_MAX> base{};
        if (dirfd == AT_FDCWD) {
            if (getcwd(base.data(), base.size()) == nullptr)
                return false;
        } else {
            std::array<char, 32> link{};
            std::snprintf(link.data(), link.size(), "/proc/self/fd/%d", dirfd);
            const ssize_t n = readlink(link.data(), base.data(), base.size() - 1);
            if (n <= 0 || base[0] != '/')
                return false;
            base[static_cast<std::size_t>(n)] = '\0';
        }
        const std::size_t blen = std::strlen(base.data());
        if (blen + 1 + len >= pending.size())
            return false;
        std::memcpy(pending.data(), base.data(), blen);
        pending[blen] = '/';
        std::memcpy(pending.data() + blen + 1, path, len + 1);
    }
    // Walk component by component; `done` is the resolved prefix.
    std::array<char, PATH_MAX> done{};
    int hops = 0;
    std::string_view rest{pending.data()};
    std::size_t dlen = 0;
    while (true) {
        while (!rest.empty() && rest.front() == '/')
            rest.remove_prefix(1);
        if (rest.empty())
            break;
        const std::size_t end = rest.find('/');
        const std::string_view part = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        if (part == ".")
            continue;
        if (part == "..") {
            while (dlen > 0 && done[dlen - 1] != '/')
                --dlen;
            if (dlen > 0)
                --dlen;
            done[dlen] = '\0';
            continue;
        }
        if (dlen + 1 + part.size() >= done.size())
            return false;
        done[dlen] = '/';
        std::memcpy(done.data() + dlen + 1, part.data(), part.size());
        const std::size_t before = dlen;
        dlen += 1 + part.size();
        done[dlen] = '\0';
        std::array<char, PATH_MAX> target{};
        const ssize_t n = readlink(done.data(), target.data(), target.size() - 1);
        if (n <= 0) {
            // Not a symlink. A folder on the way must exist; the last part
            // (the node, absent on the host) is taken by name.
            const bool last = rest.find_first_not_of('/') == std::string_view::npos;
            if (errno == ENOTDIR || (errno == ENOENT && !last))
                return false;
            continue;
        }
        if (++hops > 40)
            return false;
        target[static_cast<std::size_t>(n)] = '\0';
        // Splice: the target, then what was left to walk.
        const std::size_t tlen = static_cast<std::size_t>(n);
        std::size_t w = 0;
        if (target[0] != '/') {
            if (before + 1 + tlen >= next.size())
                return false;
            std::memcpy(next.data(), done.data(), before);
            w = before;
            next[w++] = '/';
        }
        if (w + tlen + rest.size() + 1 >= next.size())
            return false;
        std::memcpy(next.data() + w, target.data(), tlen);
        w += tlen;
        std::memcpy(next.data() + w, rest.data(), rest.size());
        w += rest.size();
        next[w] = '\0';
        pending = next;
        rest = std::string_view{pending.data(), w};
        dlen = 0;
        done[0] = '\0';
    }
    const std::size_t at = dlen == 0 ? 1 : dlen;
    if (dlen == 0) {
        done[0] = '/';
        done[1] = '\0';
    }
    if (at >= out.size())
        return false;
    std::memcpy(out.data(), done.data(), at + 1);
    return true;
}

void resolve_node_paths(Config& config)
{
    for (std::size_t i = 0; i < config.node_count; ++i) {
        std::array<char, max_path> resolved{};
        if (path_resolve(AT_FDCWD, config.nodes[i].path.data(), resolved))
            config.nodes[i].path = resolved;
    }
}

} // namespace sim
