// SPDX-License-Identifier: MIT
// Node open files: memfd names, the lock that marks each, /proc/locks.
#include "node_files.hpp"

#include "raw_syscall.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr const char* name_prefix = "spidev-sim:";

// On 32-bit systems only fcntl64 takes the 64-bit offsets of these locks.
#ifdef SYS_fcntl64
constexpr long fcntl_call = SYS_fcntl64;
#else
constexpr long fcntl_call = SYS_fcntl;
#endif

// Whether the NUL-terminated `line` is an open file description lock held
// on exactly the byte of `tail` (" MARK MARK"); a request waiting for a
// lock ("->") holds nothing.
bool holds_mark(const char* line, const char* tail)
{
    if (std::strstr(line, " OFDLCK ") == nullptr || std::strstr(line, "->") != nullptr)
        return false;
    const std::size_t len = std::strlen(line);
    const std::size_t tail_len = std::strlen(tail);
    return len > tail_len && std::strcmp(line + len - tail_len, tail) == 0;
}

} // namespace

bool file_stat(int fd, FileStat& out)
{
    struct statx st { };
    if (sys(SYS_statx, fd, "", AT_EMPTY_PATH, STATX_INO | STATX_SIZE, &st) == 0) {
        out = {makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, st.stx_size};
        return true;
    }
    if (errno != ENOSYS)
        return false;
    struct stat64 old { };
    if (fstat64(fd, &old) != 0)
        return false;
    out = {old.st_dev, old.st_ino, static_cast<std::uint64_t>(old.st_size)};
    return true;
}

bool node_file_name(std::span<char> out, int slot, const char* board_id, bool ioctl_only)
{
    const int n =
        std::snprintf(out.data(), out.size(), "%s%d:%s%s", name_prefix, slot, board_id, ioctl_only ? ":3" : "");
    return n > 0 && static_cast<std::size_t>(n) < out.size();
}

bool node_link_parse(const char* target, const char* board_id, int max_slots, LinkedNode& out)
{
    constexpr const char* memfd = "/memfd:";
    const std::size_t prefix = std::strlen(name_prefix);
    if (std::strncmp(target, memfd, 7) != 0 || std::strncmp(target + 7, name_prefix, prefix) != 0)
        return false;
    const char* p = target + 7 + prefix;
    if (*p < '0' || *p > '9')
        return false;
    int slot = 0;
    while (*p >= '0' && *p <= '9' && slot < max_slots)
        slot = slot * 10 + (*p++ - '0');
    const std::size_t idlen = std::strlen(board_id);
    if (slot >= max_slots || *p != ':' || idlen == 0 || std::strncmp(p + 1, board_id, idlen) != 0)
        return false;
    p += 1 + idlen;
    const bool ioctl_only = std::strncmp(p, ":3", 2) == 0;
    if (ioctl_only)
        p += 2;
    if (*p != ' ' && *p != '\0')
        return false;
    out = {slot, ioctl_only};
    return true;
}

std::uint32_t board_key(std::uint32_t nonce, std::uint64_t dev, std::uint64_t ino)
{
    // splitmix64's finaliser over the three, folded to 32 bits.
    std::uint64_t x = nonce ^ dev * 0x9E3779B97F4A7C15ULL ^ ino * 0xC2B2AE3D27D4EB4FULL;
    x = (x ^ x >> 30U) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ x >> 27U) * 0x94D049BB133111EBULL;
    x ^= x >> 31U;
    return static_cast<std::uint32_t>(x ^ x >> 32U);
}

std::uint64_t open_file_mark(std::uint32_t key, int slot)
{
    return std::uint64_t{key} << 8U | static_cast<std::uint64_t>(slot & 0xFF);
}

bool mark_open_file(int fd, std::uint64_t mark, Access access)
{
    struct flock64 lock { };
    lock.l_type = access == Access::write_only ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off64_t>(mark);
    lock.l_len = 1;
    return sys(fcntl_call, fd, F_OFD_SETLK, &lock) == 0;
}

bool lock_lines_hold(LockLines& lines, std::span<const char> piece, std::uint64_t mark)
{
    std::array<char, 48> tail{};
    std::snprintf(tail.data(), tail.size(), " %llu %llu", static_cast<unsigned long long>(mark),
        static_cast<unsigned long long>(mark));
    bool found = false;
    for (const char c : piece) {
        if (c != '\n') {
            if (lines.used + 1 < lines.line.size())
                lines.line[lines.used++] = c;
            else
                lines.too_long = true;
            continue;
        }
        lines.line[lines.used] = '\0';
        found = found || (!lines.too_long && holds_mark(lines.line.data(), tail.data()));
        lines.used = 0;
        lines.too_long = false;
    }
    return found;
}

int marked_anywhere(std::uint64_t mark)
{
    const long fd = sys(SYS_openat, AT_FDCWD, "/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::array<char, 4096> piece;
    int result = 0;
    // Each read of /proc/locks is one consistent view of up to a page of
    // it, but a lock that goes away between two reads shifts the next read
    // by one line, so that a mark after it may be passed over: a mark not
    // found in a list of several pages is looked for again.
    for (int pass = 0; pass < 3; ++pass) {
        LockLines lines{};
        int pieces = 0;
        long n = 0;
        while ((n = sys(SYS_read, fd, piece.data(), piece.size())) != 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                result = -1;
                break;
            }
            ++pieces;
            if (lock_lines_hold(lines, {piece.data(), static_cast<std::size_t>(n)}, mark)) {
                result = 1;
                break;
            }
        }
        if (result != 0 || pieces <= 1 || sys(SYS_lseek, fd, 0L, SEEK_SET) != 0)
            break;
    }
    sys(SYS_close, fd);
    return result;
}

} // namespace sim
