// SPDX-License-Identifier: MIT
#include "board_file.hpp"

#include "board_format.hpp"
#include "event_log.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim {

namespace {

// The lock, after the board image in the file: one 32-bit word that every
// ABI lays out alike (a 32-bit and a 64-bit process share a board), taken
// and given back without a system call when no one waits.
struct LockArea {
    std::uint32_t magic; // lock_magic once `kind` is set
    std::uint32_t kind;
    // 0: free; else the ID of the holding process, with owner_waited set
    // once another waits for it.
    std::uint32_t owner;
    std::array<unsigned char, 60> room;
};
static_assert(sizeof(LockArea) == 72 && alignof(LockArea) == 4);
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free &&
    std::atomic_ref<std::uint32_t>::required_alignment <= alignof(LockArea));

constexpr std::uint32_t lock_magic = 0x4B434F4C; // "LOCK"
// The owner-word lock; the kinds before it (1 and 2, a record lock and a
// pthread mutex) are never joined, only made afresh.
constexpr std::uint32_t kind_owner = 3;
constexpr std::uint32_t owner_waited = 0x80000000U;
// How long a waiter sleeps before it looks whether the holder still lives.
constexpr long owner_check_ns = 20'000'000;

constexpr std::size_t lock_at = board_lock_offset();
constexpr std::size_t file_size = board_format_size();
// The most a board file of this or an earlier version holds.
constexpr std::size_t most_bytes = 8192;
static_assert(file_size <= most_bytes);

// Bytes of the file the record locks stand on (locks may lie past its end).
constexpr long setup_byte = 0; // opening and reading the file
constexpr long user_byte = 2; // read-locked by each open file that maps it

// The board's lock among this process's threads: taken before the owner
// word, which names a process. Also the lock of a board of this process
// only, and of opening a file.
pthread_mutex_t threads_lock = PTHREAD_MUTEX_INITIALIZER;

// This process's ID, kept from the system call (a fork's child asks again).
std::atomic<std::uint32_t> own_id{0};

std::uint32_t process_id()
{
    std::uint32_t id = own_id.load(std::memory_order_relaxed);
    if (id == 0) {
        id = static_cast<std::uint32_t>(syscall(SYS_getpid));
        own_id.store(id, std::memory_order_relaxed);
    }
    return id;
}

// A fork while another thread holds the lock must not leave it held; the
// child is a process of its own.
void before_fork() { pthread_mutex_lock(&threads_lock); }
void after_fork() { pthread_mutex_unlock(&threads_lock); }
void after_fork_child()
{
    own_id.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&threads_lock);
}
[[maybe_unused]] const int fork_handlers = pthread_atfork(before_fork, after_fork, after_fork_child);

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

bool area_usable(const LockArea& area) { return area.magic == lock_magic && area.kind == kind_owner; }

// Makes the lock afresh: no process has it now.
void area_init(LockArea& area)
{
    area.magic = 0;
    area.kind = kind_owner;
    area.owner = 0;
    area.room = {};
    area.magic = lock_magic;
}

// The futex calls on the owner word, shared among processes. 32-bit
// targets with a 64-bit time_t need the call that takes it.
long futex_call(std::uint32_t* word, int op, std::uint32_t value, long timeout_ns)
{
    struct timespec wait { };
    wait.tv_nsec = timeout_ns;
#if defined(SYS_futex_time64) && !defined(SYS_futex)
    constexpr long call = SYS_futex_time64;
#elif defined(SYS_futex_time64)
    constexpr long call = sizeof wait.tv_sec > sizeof(long) ? SYS_futex_time64 : SYS_futex;
#else
    constexpr long call = SYS_futex;
#endif
    return syscall(call, word, op, value, timeout_ns != 0 ? &wait : nullptr, nullptr, 0);
}

// Whether process `id` is gone (or a zombie, which holds nothing any more).
bool process_gone(std::uint32_t id)
{
    const int err = errno;
    bool gone = kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
    if (!gone) {
        std::array<char, 48> path{};
        std::snprintf(path.data(), path.size(), "/proc/%u/stat", static_cast<unsigned>(id));
        const long fd = syscall(SYS_openat, AT_FDCWD, path.data(), O_RDONLY | O_CLOEXEC, 0);
        if (fd >= 0) {
            std::array<char, 256> stat{};
            const ssize_t got = read(static_cast<int>(fd), stat.data(), stat.size() - 1);
            syscall(SYS_close, fd);
            // "pid (comm) S ...": the state follows the last ')'.
            const char* close = got > 0 ? std::strrchr(stat.data(), ')') : nullptr;
            gone = close != nullptr && close[1] == ' ' && close[2] == 'Z';
        }
    }
    errno = err;
    return gone;
}

// Takes the owner word for this process. True when it was taken from a
// process that died holding it.
bool owner_lock(LockArea& area)
{
    const std::uint32_t me = process_id();
    std::atomic_ref<std::uint32_t> word(area.owner);
    std::uint32_t seen = 0;
    if (word.compare_exchange_strong(seen, me, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    const int err = errno;
    for (;;) {
        if (seen == 0) {
            // Taken with the mark: others may still sleep on it.
            if (word.compare_exchange_strong(
                    seen, me | owner_waited, std::memory_order_acquire, std::memory_order_relaxed))
                break;
            continue;
        }
        if ((seen & owner_waited) == 0 &&
            !word.compare_exchange_strong(seen, seen | owner_waited, std::memory_order_relaxed))
            continue;
        seen |= owner_waited;
        // The word names this process while this thread holds the threads'
        // lock, which every holder takes first: a process of the same ID
        // died holding it (IDs are reused), so it is not waited for.
        const std::uint32_t holder = seen & ~owner_waited;
        const long rc = holder == me ? -1 : futex_call(&area.owner, FUTEX_WAIT, seen, owner_check_ns);
        const bool woken = rc == 0 || errno == EAGAIN || errno == EINTR;
        if ((holder == me || (!woken && process_gone(holder))) &&
            word.compare_exchange_strong(
                seen, me | owner_waited, std::memory_order_acquire, std::memory_order_relaxed)) {
            errno = err;
            return true;
        }
        seen = word.load(std::memory_order_relaxed);
    }
    errno = err;
    return false;
}

void owner_unlock(LockArea& area)
{
    std::atomic_ref<std::uint32_t> word(area.owner);
    if ((word.exchange(0, std::memory_order_release) & owner_waited) != 0) {
        const int err = errno;
        futex_call(&area.owner, FUTEX_WAKE, INT32_MAX, 0);
        errno = err;
    }
}

// The owner word of a mapped board, for a thread that holds threads_lock:
// a request cut short by a holder's death is put back in range first.
void owner_take(BoardImage& image)
{
    if (!owner_lock(area_of(&image)))
        return;
    const int err = errno;
    const std::size_t reset = board_recover(image);
    event_log("board lock: its holder died; %zu node(s) repaired or reset", reset);
    errno = err;
}

// The board's lock for a request: among the threads, then among processes.
void requests_lock(BoardImage* image)
{
    pthread_mutex_lock(&threads_lock);
    if (image != nullptr)
        owner_take(*image);
}

void requests_unlock(BoardImage* image)
{
    if (image != nullptr)
        owner_unlock(area_of(image));
    pthread_mutex_unlock(&threads_lock);
}

bool fail(std::span<char> why, const char* what, const char* path)
{
    std::snprintf(why.data(), why.size(), "%s %s: %s", what, path, std::strerror(errno));
    return false;
}

// Reads up to `out.size()` bytes of the file; the count read.
std::size_t read_all(int fd, std::span<unsigned char> out)
{
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::uint32_t version_of(std::span<const unsigned char> bytes)
{
    std::uint32_t version = 0;
    if (bytes.size() >= 8)
        std::memcpy(&version, bytes.data() + 4, sizeof version);
    return version;
}

// Writes `board` into the mapped file of this version, so that a kill at
// any point leaves a file that reads as before or as after: the table
// first, then the image but its version, the version last.
void write_mapped(unsigned char* mem, const BoardImage& board)
{
    board_table_write({mem + board_table_offset(), file_size - board_table_offset()});
    const auto* from = reinterpret_cast<const unsigned char*>(&board);
    constexpr std::size_t head = offsetof(BoardImage, size);
    std::memcpy(mem + head, from + head, sizeof board - head);
    std::memcpy(mem, from, head);
}

} // namespace

std::size_t board_file_size() { return file_size; }

bool board_load(std::span<const unsigned char> bytes, BoardImage& out, std::span<char> why)
{
    if (bytes.empty()) {
        board_reset(out);
        return true;
    }
    if (!board_read(bytes, out, why))
        return false;
    if (!board_check(out, why))
        board_recover(out);
    return board_check(out, why);
}

void board_lock(const BoardFile& file) { requests_lock(file.fd >= 0 ? file.image : nullptr); }

void board_unlock(const BoardFile& file) { requests_unlock(file.fd >= 0 ? file.image : nullptr); }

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
    // A board of another version is named as such before anything else.
    static std::array<unsigned char, most_bytes> bytes;
    std::size_t got = 0;
    if (st.st_size != 0) {
        got = read_all(high, bytes);
        std::array<char, 160> version{};
        if (got > 0 && !board_version_check({bytes.data(), got}, version)) {
            std::snprintf(why.data(), why.size(), "%s was %s", path, version.data());
            return give_up(false, nullptr);
        }
    }
    static BoardImage loaded;
    std::array<char, 160> what{};
    const auto refuse = [&] {
        std::snprintf(why.data(), why.size(), "%s is not a usable simulated board: %s", path, what.data());
        return give_up(false, nullptr);
    };
    const bool shared = others_map(high);
    const std::uint32_t version = version_of({bytes.data(), got});
    if (st.st_size != 0 && shared && version != board_version) {
        // Its lock is of that version's kind, which this one cannot join.
        std::snprintf(why.data(), why.size(),
            "%s is in use by a program under another version of spidev-sim (board version %u; this one keeps "
            "version %u): let it end first",
            path, version, board_version);
        return give_up(false, nullptr);
    }
    // Mapped by a program whose image is laid out otherwise (its table
    // differs): the two cannot share the image in place.
    static std::array<unsigned char, file_size - board_table_offset()> table;
    board_table_write(table);
    if (st.st_size != 0 && shared &&
        (got != file_size || std::memcmp(bytes.data() + board_table_offset(), table.data(), table.size()) != 0)) {
        std::snprintf(why.data(), why.size(),
            "%s is in use by a program that lays the board out otherwise (another build of spidev-sim): let it "
            "end first",
            path);
        return give_up(false, nullptr);
    }
    // With no other process on the file nothing changes it: its board is
    // read by its table (or an earlier version's layout), checked, and
    // written back in this version's format; a board whose nodes a request
    // cut short (its process killed) is repaired on the way. Anything
    // else is refused untouched.
    if (st.st_size != 0 && !shared && !board_load({bytes.data(), got}, loaded, what))
        return refuse();
    if (st.st_size != static_cast<off_t>(file_size) && ftruncate(high, static_cast<off_t>(file_size)) != 0)
        return give_up(true, "cannot size board file");
    mem = mmap(nullptr, file_size, PROT_READ | PROT_WRITE, MAP_SHARED, high, 0);
    if (mem == MAP_FAILED)
        return give_up(true, "cannot map board file");
    auto* image = static_cast<BoardImage*>(mem);
    LockArea& area = area_of(image);
    if (!shared || !area_usable(area))
        area_init(area);
    if (!shared) {
        if (st.st_size == 0)
            board_reset(loaded);
        owner_take(*image);
        write_mapped(static_cast<unsigned char*>(mem), loaded);
        owner_unlock(area);
        if (st.st_size != 0 && version != board_version)
            event_log("board file: board version %u read and kept as version %u", version, board_version);
    } else {
        // Seen whole, between two requests.
        owner_take(*image);
        std::size_t repaired = 0;
        if (board_valid(*image) && !board_check(*image, what))
            repaired = board_recover(*image);
        std::memcpy(&loaded, image, sizeof loaded);
        owner_unlock(area);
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
    static std::array<unsigned char, most_bytes> bytes;
    std::size_t got = 0;
    struct stat st { };
    void* mem = MAP_FAILED;
    if (writable && fstat(in, &st) == 0 && st.st_size == static_cast<off_t>(file_size) && others_map(in))
        mem = mmap(nullptr, file_size, PROT_READ | PROT_WRITE, MAP_SHARED, in, 0);
    if (mem != MAP_FAILED && version_of({static_cast<unsigned char*>(mem), 8}) == board_version &&
        area_usable(area_of(static_cast<BoardImage*>(mem)))) {
        // Taken between two requests.
        auto* image = static_cast<BoardImage*>(mem);
        requests_lock(image);
        std::memcpy(bytes.data(), image, file_size);
        requests_unlock(image);
        got = file_size;
    } else {
        // No process of this version maps it: no request runs, and the
        // set-up lock keeps any from starting.
        got = read_all(in, bytes);
    }
    if (mem != MAP_FAILED)
        munmap(mem, file_size);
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
