#include "driver.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

int driver_set_mode(NodeState& node, std::uint8_t mode)
{
    if ((mode & ~(SPI_CPHA | SPI_CPOL)) != 0)
        return -EINVAL;
    node.mode = mode;
    return 0;
}

int driver_set_bits(NodeState& node, std::uint8_t bits)
{
    if (bits > 32)
        return -EINVAL;
    node.bits = bits == 0 ? driver_default_bits : bits;
    return 0;
}

int driver_set_speed(NodeState& node, std::uint32_t speed)
{
    if (speed == 0)
        return -EINVAL;
    node.speed = speed;
    return 0;
}

std::uint8_t driver_bits(const NodeState& node) { return node.bits == 0 ? driver_default_bits : node.bits; }

long driver_message_count(unsigned long request)
{
    if (_IOC_TYPE(request) != SPI_IOC_MAGIC || _IOC_NR(request) != 0 || _IOC_DIR(request) != _IOC_WRITE)
        return -1;
    const std::size_t size = _IOC_SIZE(request);
    if (size == 0 || size % sizeof(spi_ioc_transfer) != 0)
        return 0;
    return static_cast<long>(size / sizeof(spi_ioc_transfer));
}

long driver_message_length(std::span<const spi_ioc_transfer> records)
{
    std::size_t total = 0;
    for (const spi_ioc_transfer& t : records) {
        if (t.len > driver_bufsiz - total)
            return -EMSGSIZE;
        total += t.len;
    }
    return static_cast<long>(total);
}

int driver_rw_check(std::size_t count) { return count > driver_bufsiz ? -EMSGSIZE : 0; }

void driver_transfer(NodeState& node, std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx)
{
    chip_exchange(node.chip, tx, rx);
    ++node.transfers;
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

} // namespace

void driver_exchange(BoardImage& board, const Config& config, NodeState& node, std::span<const std::uint8_t> tx,
    std::span<std::uint8_t> rx)
{
    if (node.chip.chip == Chip::ads1158) {
        board_adc_exchange(board, config, node.chip.adc, tx, rx);
        ++node.transfers;
    } else {
        driver_transfer(node, tx, rx);
    }
    if (const Reply* r = next_reply(board, config); r != nullptr) {
        std::memset(rx.data(), 0, rx.size());
        std::memcpy(rx.data(), config.reply_bytes.data() + r->offset, r->length < rx.size() ? r->length : rx.size());
    }
}

std::uint64_t driver_wire_ns(const NodeState& node, std::size_t bytes, std::uint32_t speed_hz, std::uint8_t bits)
{
    const std::uint64_t speed = speed_hz != 0 ? speed_hz : node.speed;
    const std::uint64_t word = bits != 0 ? bits : driver_bits(node);
    if (speed == 0)
        return 0;
    // At most 4096 bytes of 32-bit words: no product near 2^64.
    return (std::uint64_t{bytes} * (word < 8 ? 8 : word) * 1000000000ULL + speed - 1) / speed;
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
