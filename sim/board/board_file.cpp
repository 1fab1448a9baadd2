// SPDX-License-Identifier: MIT
#include "board_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim {

namespace {

pthread_mutex_t threads_lock = PTHREAD_MUTEX_INITIALIZER;

// A fork while another thread holds the lock must not leave it held.
void before_fork() { pthread_mutex_lock(&threads_lock); }
void after_fork() { pthread_mutex_unlock(&threads_lock); }
[[maybe_unused]] const int fork_handlers = pthread_atfork(before_fork, after_fork, after_fork);

void record_lock(int fd, short type)
{
    struct flock lock { };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    // Raw call: the preload library wraps fcntl itself.
    while (syscall(SYS_fcntl, fd, F_SETLKW, &lock) != 0 && errno == EINTR) { }
}

bool fail(std::span<char> why, const char* what, const char* path)
{
    std::snprintf(why.data(), why.size(), "%s %s: %s", what, path, std::strerror(errno));
    return false;
}

} // namespace

bool board_load(std::span<const unsigned char> bytes, BoardImage& out, std::span<char> why)
{
    if (bytes.empty()) {
        board_reset(out);
        return true;
    }
    if (!board_version_check(bytes, why))
        return false;
    if (bytes.size() != sizeof out) {
        std::snprintf(
            why.data(), why.size(), "not a simulated board (%zu bytes, a board has %zu)", bytes.size(), sizeof out);
        return false;
    }
    std::memcpy(&out, bytes.data(), sizeof out);
    return board_check(out, why);
}

void board_lock(const BoardFile& file)
{
    pthread_mutex_lock(&threads_lock);
    if (file.fd >= 0)
        record_lock(file.fd, F_WRLCK);
}

void board_unlock(const BoardFile& file)
{
    if (file.fd >= 0)
        record_lock(file.fd, F_UNLCK);
    pthread_mutex_unlock(&threads_lock);
}

bool board_file_open(const char* path, BoardFile& file, std::span<char> why)
{
    const long opened = syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CREAT | O_CLOEXEC | O_LARGEFILE, 0644);
    if (opened < 0)
        return fail(why, "cannot open board file", path);
    const int high = static_cast<int>(syscall(SYS_fcntl, static_cast<int>(opened), F_DUPFD_CLOEXEC, 100));
    syscall(SYS_close, static_cast<int>(opened));
    if (high < 0)
        return fail(why, "cannot open board file", path);
    const BoardFile held{high, nullptr};
    board_lock(held);
    const auto give_up = [&](bool from_errno, const char* what) {
        const int err = errno;
        board_unlock(held);
        syscall(SYS_close, high);
        errno = err;
        if (from_errno)
            return fail(why, what, path);
        return false;
    };
    struct stat st { };
    if (fstat(high, &st) != 0)
        return give_up(true, "cannot read board file");
    if (!S_ISREG(st.st_mode)) {
        std::snprintf(why.data(), why.size(), "%s is not a regular file, not a simulated board", path);
        return give_up(false, nullptr);
    }
    static BoardImage loaded;
    if (st.st_size != 0) {
        std::array<unsigned char, 8> head{};
        std::array<char, 160> version{};
        const ssize_t got = pread(high, head.data(), head.size(), 0);
        if (got > 0 && !board_version_check({head.data(), static_cast<std::size_t>(got)}, version)) {
            std::snprintf(why.data(), why.size(), "%s was %s", path, version.data());
            return give_up(false, nullptr);
        }
        if (st.st_size != static_cast<off_t>(sizeof loaded)) {
            std::snprintf(why.data(), why.size(), "%s is not a simulated board (%lld bytes, a board has %zu)", path,
                static_cast<long long>(st.st_size), sizeof loaded);
            return give_up(false, nullptr);
        }
        if (pread(high, &loaded, sizeof loaded, 0) != static_cast<ssize_t>(sizeof loaded))
            return give_up(true, "cannot read board file");
        std::array<char, 160> what{};
        if (!board_check(loaded, what)) {
            std::snprintf(why.data(), why.size(), "%s is not a usable simulated board: %s", path, what.data());
            return give_up(false, nullptr);
        }
    } else if (ftruncate(high, sizeof(BoardImage)) != 0) {
        return give_up(true, "cannot size board file");
    }
    void* mem = mmap(nullptr, sizeof(BoardImage), PROT_READ | PROT_WRITE, MAP_SHARED, high, 0);
    if (mem == MAP_FAILED)
        return give_up(true, "cannot map board file");
    file.fd = high;
    file.image = static_cast<BoardImage*>(mem);
    if (st.st_size == 0)
        board_reset(*file.image);
    board_unlock(held);
    return true;
}

bool board_file_read(const char* path, BoardImage& out, std::span<char> why)
{
    const long fd = syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_LARGEFILE, 0);
    if (fd < 0)
        return fail(why, "cannot open board file", path);
    // Read under the board's lock: no request is half done in what we see.
    record_lock(static_cast<int>(fd), F_RDLCK);
    static std::array<unsigned char, sizeof(BoardImage) + 1> bytes;
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(static_cast<int>(fd), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    syscall(SYS_close, fd);
    std::array<char, 160> what{};
    if (got == 0) {
        std::snprintf(why.data(), why.size(), "%s holds no board yet", path);
        return false;
    }
    if (!board_load({bytes.data(), got}, out, what)) {
        std::snprintf(why.data(), why.size(), "%s: %s", path, what.data());
        return false;
    }
    return true;
}

} // namespace sim
