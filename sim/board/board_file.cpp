// SPDX-License-Identifier: MIT
#include "board_file.hpp"

#include "event_log.hpp"

#include <cerrno>
#include <cstdint>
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

// The lock, after the board image in the file. Its size is the same on
// every architecture.
struct LockArea {
    std::uint32_t magic; // lock_magic once `kind` is set
    std::uint32_t kind;
    union {
        pthread_mutex_t mutex;
        std::array<unsigned char, 64> room;
    };
};
static_assert(sizeof(pthread_mutex_t) <= 64 && alignof(pthread_mutex_t) <= 8 && sizeof(LockArea) == 72);

constexpr std::uint32_t lock_magic = 0x4B434F4C; // "LOCK"
constexpr std::uint32_t kind_records = 1; // record lock and the threads' mutex
constexpr std::uint32_t kind_mutex = 2; // the robust mutex in the area

constexpr std::size_t lock_at = (sizeof(BoardImage) + 63) / 64 * 64;
constexpr std::size_t file_size = lock_at + sizeof(LockArea);

// Bytes of the file the record locks stand on (locks may lie past its end).
constexpr long setup_byte = 0; // opening and reading the file
constexpr long records_byte = 1; // each request, with kind_records
constexpr long user_byte = 2; // read-locked by each open file that maps it

// A board of this process only, and the record lock of kind_records, hold
// this among the process's threads; opening the file too.
pthread_mutex_t threads_lock = PTHREAD_MUTEX_INITIALIZER;

// A fork while another thread holds the lock must not leave it held.
void before_fork() { pthread_mutex_lock(&threads_lock); }
void after_fork() { pthread_mutex_unlock(&threads_lock); }
[[maybe_unused]] const int fork_handlers = pthread_atfork(before_fork, after_fork, after_fork);

// Raw calls (the preload library wraps fcntl itself), with 64-bit offsets
// on 32-bit targets, whose open-file-description locks need them.
#ifdef SYS_fcntl64
using Flock = struct flock64;
constexpr long fcntl_call = SYS_fcntl64;
constexpr int set_lock_wait = F_SETLKW64;
#else
using Flock = struct flock;
constexpr long fcntl_call = SYS_fcntl;
constexpr int set_lock_wait = F_SETLKW;
#endif

long lock_call(int fd, int cmd, short type, long byte, Flock* out = nullptr)
{
    Flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    long rc = 0;
    while ((rc = syscall(fcntl_call, fd, cmd, &lock)) != 0 && errno == EINTR) { }
    if (out != nullptr)
        *out = lock;
    return rc;
}

void record_lock(int fd, long byte, short type) { lock_call(fd, set_lock_wait, type, byte); }

// Whether another open file of the board maps it now (or that cannot be
// told: a kernel without open-file-description locks).
bool others_map(int fd)
{
    Flock seen{};
    const int err = errno;
    const long rc = lock_call(fd, F_OFD_GETLK, F_WRLCK, user_byte, &seen);
    errno = err;
    return rc != 0 || seen.l_type != F_UNLCK;
}

// This open file maps the board: the kernel keeps the claim while any
// descriptor or mapping of the open file is left, in any process (fork
// shares them, a process's end drops its own).
void claim(int fd)
{
    const int err = errno;
    lock_call(fd, F_OFD_SETLK, F_RDLCK, user_byte);
    errno = err;
}

LockArea& area_of(BoardImage* image)
{
    return *reinterpret_cast<LockArea*>(reinterpret_cast<unsigned char*>(image) + lock_at);
}

bool area_usable(const LockArea& area)
{
    return area.magic == lock_magic && (area.kind == kind_records || area.kind == kind_mutex);
}

// Whether this process's threads have their robust futex list with the
// kernel, so that a dying holder's mutex is marked for the next one.
bool robust_list_kept()
{
    void* head = nullptr;
    std::size_t len = 0;
    return syscall(SYS_get_robust_list, 0, &head, &len) == 0 && head != nullptr;
}

// Makes the lock afresh: no process has it now.
void area_init(LockArea& area)
{
    area.magic = 0;
    area.kind = kind_records;
    area.room = {};
    pthread_mutexattr_t attr;
    if (robust_list_kept() && pthread_mutexattr_init(&attr) == 0) {
        if (pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutex_init(&area.mutex, &attr) == 0)
            area.kind = kind_mutex;
        pthread_mutexattr_destroy(&attr);
    }
    area.magic = lock_magic;
}

void mutex_lock(BoardImage& image)
{
    LockArea& area = area_of(&image);
    const int rc = pthread_mutex_lock(&area.mutex);
    if (rc == EOWNERDEAD) {
        const int err = errno;
        pthread_mutex_consistent(&area.mutex);
        const std::size_t reset = board_recover(image);
        event_log("board lock: its holder died; %zu node(s) repaired or reset", reset);
        errno = err;
    } else if (rc != 0) {
        // Only a holder that gave the lock back without making it
        // consistent leaves it so; none here does.
        dprintf(2, "spidev-sim: the board's lock cannot be taken (error %d); remove the board file\n", rc);
        _exit(125);
    }
}

// The requests' lock from within the set-up, which holds the threads' mutex.
void requests_lock(int fd, BoardImage* image)
{
    if (image != nullptr && area_of(image).kind == kind_mutex)
        mutex_lock(*image);
    else
        record_lock(fd, records_byte, F_WRLCK);
}

void requests_unlock(int fd, BoardImage* image)
{
    if (image != nullptr && area_of(image).kind == kind_mutex)
        pthread_mutex_unlock(&area_of(image).mutex);
    else
        record_lock(fd, records_byte, F_UNLCK);
}

bool fail(std::span<char> why, const char* what, const char* path)
{
    std::snprintf(why.data(), why.size(), "%s %s: %s", what, path, std::strerror(errno));
    return false;
}

bool size_ok(off_t size)
{
    return size == 0 || size == static_cast<off_t>(sizeof(BoardImage)) || size == static_cast<off_t>(file_size);
}

} // namespace

std::size_t board_file_size() { return file_size; }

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
    if (board_valid(out) && !board_check(out, why))
        board_recover(out);
    return board_check(out, why);
}

bool board_lock_is_mutex(const BoardFile& file)
{
    return file.fd >= 0 && file.image != nullptr && area_of(file.image).kind == kind_mutex;
}

void board_lock(const BoardFile& file)
{
    if (board_lock_is_mutex(file)) {
        mutex_lock(*file.image);
        return;
    }
    pthread_mutex_lock(&threads_lock);
    if (file.fd >= 0)
        record_lock(file.fd, records_byte, F_WRLCK);
}

void board_unlock(const BoardFile& file)
{
    if (board_lock_is_mutex(file)) {
        pthread_mutex_unlock(&area_of(file.image).mutex);
        return;
    }
    if (file.fd >= 0)
        record_lock(file.fd, records_byte, F_UNLCK);
    pthread_mutex_unlock(&threads_lock);
}

std::size_t board_recover(BoardImage& board)
{
    std::array<char, 160> why{};
    if (!board_valid(board)) {
        board_reset(board);
        return board.nodes.size();
    }
    std::size_t reset = 0;
    for (std::size_t i = 0; i < board.nodes.size(); ++i) {
        NodeState& n = board.nodes[i];
        if (node_check(n, why))
            continue;
        ++reset;
        if (node_repair(n))
            continue;
        std::uint8_t chip = 0;
        std::memcpy(&chip, &n.chip.chip, 1);
        const bool known = chip <= static_cast<std::uint8_t>(Chip::loopback) &&
            std::memchr(n.path.data(), '\0', n.path.size()) != nullptr && n.path[0] == '/';
        if (known) {
            n.mode = 0;
            n.bits = driver_default_bits;
            n.speed = driver_default_speed;
            chip_reset(n.chip, n.chip.chip);
        }
        if (!known || !node_check(n, why)) {
            // Nothing a request writes: the slot is freed.
            std::memset(&n, 0, sizeof n);
        }
    }
    return reset;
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
    pthread_mutex_lock(&threads_lock);
    record_lock(high, setup_byte, F_WRLCK);
    void* mem = MAP_FAILED;
    const auto give_up = [&](bool from_errno, const char* what) {
        const int err = errno;
        if (mem != MAP_FAILED)
            munmap(mem, file_size);
        record_lock(high, setup_byte, F_UNLCK);
        pthread_mutex_unlock(&threads_lock);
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
    // A board of another version is named as such before its size is.
    if (st.st_size != 0) {
        std::array<unsigned char, 8> head{};
        std::array<char, 160> version{};
        const ssize_t got = pread(high, head.data(), head.size(), 0);
        if (got > 0 && !board_version_check({head.data(), static_cast<std::size_t>(got)}, version)) {
            std::snprintf(why.data(), why.size(), "%s was %s", path, version.data());
            return give_up(false, nullptr);
        }
    }
    if (!size_ok(st.st_size)) {
        std::snprintf(why.data(), why.size(), "%s is not a simulated board (%lld bytes, a board has %zu)", path,
            static_cast<long long>(st.st_size), sizeof(BoardImage));
        return give_up(false, nullptr);
    }
    // With no other process on the file nothing changes it: its board is
    // checked before anything is written.
    const bool shared = others_map(high);
    static BoardImage loaded;
    std::array<char, 160> what{};
    const auto refuse = [&] {
        std::snprintf(why.data(), why.size(), "%s is not a usable simulated board: %s", path, what.data());
        return give_up(false, nullptr);
    };
    // A board of this version whose nodes a request cut short (its process
    // killed) is repaired once mapped; anything else is refused untouched.
    bool repair = false;
    if (st.st_size != 0 && !shared) {
        if (pread(high, &loaded, sizeof loaded, 0) != static_cast<ssize_t>(sizeof loaded))
            return give_up(true, "cannot read board file");
        repair = board_valid(loaded) && !board_check(loaded, what);
        if (!repair && !board_check(loaded, what))
            return refuse();
    }
    if (st.st_size != static_cast<off_t>(file_size) && ftruncate(high, static_cast<off_t>(file_size)) != 0)
        return give_up(true, "cannot size board file");
    mem = mmap(nullptr, file_size, PROT_READ | PROT_WRITE, MAP_SHARED, high, 0);
    if (mem == MAP_FAILED)
        return give_up(true, "cannot map board file");
    auto* image = static_cast<BoardImage*>(mem);
    LockArea& area = area_of(image);
    if (!shared || !area_usable(area))
        area_init(area);
    if (st.st_size == 0) {
        requests_lock(high, image);
        board_reset(*image);
        requests_unlock(high, image);
    } else if (shared || repair) {
        // Seen whole, between two requests.
        requests_lock(high, image);
        std::size_t repaired = 0;
        if (board_valid(*image) && !board_check(*image, what))
            repaired = board_recover(*image);
        std::memcpy(&loaded, image, sizeof loaded);
        requests_unlock(high, image);
        if (!board_check(loaded, what))
            return refuse();
        if (repaired != 0)
            event_log("board file: a request was cut short; %zu node(s) repaired or reset", repaired);
    }
    claim(high);
    file.fd = high;
    file.image = image;
    record_lock(high, setup_byte, F_UNLCK);
    pthread_mutex_unlock(&threads_lock);
    return true;
}

bool board_file_read(const char* path, BoardImage& out, std::span<char> why)
{
    // Writable when it can be, to wait for the requests' mutex.
    bool writable = true;
    long fd = syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CLOEXEC | O_LARGEFILE, 0);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY)) {
        writable = false;
        fd = syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_LARGEFILE, 0);
    }
    if (fd < 0)
        return fail(why, "cannot open board file", path);
    const int in = static_cast<int>(fd);
    // No set-up changes the file meanwhile.
    record_lock(in, setup_byte, F_RDLCK);
    static std::array<unsigned char, file_size + 1> bytes;
    std::size_t got = 0;
    struct stat st { };
    void* mem = MAP_FAILED;
    if (writable && fstat(in, &st) == 0 && st.st_size == static_cast<off_t>(file_size) && others_map(in))
        mem = mmap(nullptr, file_size, PROT_READ | PROT_WRITE, MAP_SHARED, in, 0);
    if (mem != MAP_FAILED && area_usable(area_of(static_cast<BoardImage*>(mem)))) {
        // Taken between two requests.
        auto* image = static_cast<BoardImage*>(mem);
        requests_lock(in, image);
        std::memcpy(bytes.data(), image, file_size);
        requests_unlock(in, image);
        got = file_size;
    } else {
        record_lock(in, records_byte, F_RDLCK);
        while (got < bytes.size()) {
            const ssize_t n = pread(in, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
    }
    if (mem != MAP_FAILED)
        munmap(mem, file_size);
    syscall(SYS_close, fd);
    std::array<char, 160> what{};
    if (got == 0) {
        std::snprintf(why.data(), why.size(), "%s holds no board yet", path);
        return false;
    }
    // A board with its lock, or one from before the lock was in the file.
    if (got == file_size)
        got = sizeof(BoardImage);
    if (!board_load({bytes.data(), got}, out, what)) {
        std::snprintf(why.data(), why.size(), "%s: %s", path, what.data());
        return false;
    }
    return true;
}

} // namespace sim
