// SPDX-License-Identifier: MIT
#include "user_copy.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr unsigned readable = 1;
constexpr unsigned writable = 2;

// A run of mappings with the same access, as /proc/self/maps lists them:
// its start (page-aligned) with the access in the low bits, and its end.
// Atomics, read without a lock while the spans may be rewritten (see seq).
struct Span {
    std::atomic<std::uintptr_t> head;
    std::atomic<std::uintptr_t> end;
};

constexpr std::uintptr_t access_bits = readable | writable;

// Adjacent mappings with the same access are one span: a process has a few
// dozen. Those past the last place are not kept (then a range there is
// left to the kernel).
constexpr std::size_t max_spans = 2048;
constinit std::array<Span, max_spans> spans{};
constinit std::atomic<std::size_t> span_count{0};
constinit bool spans_complete = false;

// Bumped at every change of the mappings the wrappers see; the spans hold
// for the generation they were read in (0: none read).
constinit std::atomic<std::uint32_t> generation{1};
constinit std::atomic<std::uint32_t> spans_generation{0};
// Odd while the spans are being rewritten: a look that saw it change
// counts for nothing.
constinit std::atomic<std::uint32_t> seq{0};
// Held by the one thread that rewrites the spans. A thread that finds it
// held (another thread, or a signal handler that interrupted this one)
// asks the kernel instead of waiting.
constinit std::atomic_flag busy{};

// The spans the last ranges were found in: a transfer's records and
// buffers are in a few places (stack, data, heap), looked at first.
constexpr std::size_t recent_count = 4;
constinit std::array<std::atomic<std::size_t>, recent_count> recent{};
constinit std::atomic<std::size_t> recent_next{0};

void forget() { generation.fetch_add(1, std::memory_order_acq_rel); }

// A child of fork starts with the parent's mappings less those marked not
// to be inherited, and with the flag free.
void forked_child()
{
    busy.clear(std::memory_order_release);
    seq.store(0, std::memory_order_release);
    forget();
}
[[maybe_unused]] const int fork_handlers = pthread_atfork(nullptr, nullptr, forked_child);

// NOLINTNEXTLINE(performance-no-int-to-ptr): the address comes from the program
void* pointer(std::uintptr_t at) { return reinterpret_cast<void*>(at); }

bool hex_field(std::string_view& text, std::uintptr_t& out)
{
    std::uintptr_t value = 0;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            break;
        value = value << 4U | static_cast<unsigned>(digit);
    }
    if (i == 0)
        return false;
    out = value;
    text.remove_prefix(i);
    return true;
}

// One line of /proc/self/maps ("start-end rwxp offset dev inode path",
// possibly cut short past the path's start) into the spans, `count` of
// them so far. The kernel's vvar pages are left out: some of them fault
// when read.
void add_line(std::string_view line, std::size_t& count)
{
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    if (!hex_field(line, start) || line.empty() || line[0] != '-')
        return;
    line.remove_prefix(1);
    if (!hex_field(line, end) || line.size() < 3 || line[0] != ' ' || end <= start || (start & access_bits) != 0)
        return;
    const std::uintptr_t access = (line[1] == 'r' ? readable : 0U) | (line[2] == 'w' ? writable : 0U);
    if (access == 0 || line.find("[vvar") != std::string_view::npos)
        return;
    if (count > 0) {
        Span& last = spans[count - 1];
        if (last.end.load(std::memory_order_relaxed) == start &&
            (last.head.load(std::memory_order_relaxed) & access_bits) == access) {
            last.end.store(end, std::memory_order_relaxed);
            return;
        }
    }
    if (count == spans.size()) {
        spans_complete = false;
        return;
    }
    spans[count].head.store(start | access, std::memory_order_relaxed);
    spans[count].end.store(end, std::memory_order_relaxed);
    ++count;
}

// Reads the mappings again, without the heap; false when they cannot be
// read. Called with the flag held.
bool read_maps()
{
    const std::uint32_t seen = generation.load(std::memory_order_acquire);
    seq.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    spans_generation.store(0, std::memory_order_relaxed);
    const long fd = syscall(SYS_openat, AT_FDCWD, "/proc/self/maps", O_RDONLY | O_CLOEXEC);
    long n = -1;
    if (fd >= 0) {
        static std::array<char, 4096> chunk;
        static std::array<char, 192> line;
        std::size_t used = 0;
        std::size_t count = 0;
        spans_complete = true;
        for (;;) {
            n = syscall(SYS_read, fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            for (const char c : std::string_view(chunk.data(), static_cast<std::size_t>(n))) {
                if (c == '\n') {
                    add_line({line.data(), used}, count);
                    used = 0;
                } else if (used < line.size()) {
                    line[used++] = c;
                }
            }
        }
        syscall(SYS_close, fd);
        span_count.store(count, std::memory_order_relaxed);
        if (n == 0)
            spans_generation.store(seen, std::memory_order_relaxed);
    }
    seq.fetch_add(1, std::memory_order_release);
    return n == 0;
}

// Whether [at, at + len) lies in the spans with the `need`ed access.
bool covered(std::uintptr_t at, std::size_t len, unsigned need)
{
    std::uintptr_t end = 0;
    if (__builtin_add_overflow(at, len, &end))
        return false;
    const std::size_t count = span_count.load(std::memory_order_relaxed);
    const auto fits = [&](std::size_t i) {
        const std::uintptr_t head = spans[i].head.load(std::memory_order_relaxed);
        return (head & ~access_bits) <= at && end <= spans[i].end.load(std::memory_order_relaxed) &&
            (head & need) == need;
    };
    for (const auto& r : recent) {
        if (const std::size_t i = r.load(std::memory_order_relaxed); i < count && fits(i))
            return true;
    }
    // The first span that ends past `at`, then on through adjacent ones.
    std::size_t lo = 0;
    std::size_t hi = count;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (spans[mid].end.load(std::memory_order_relaxed) <= at)
            lo = mid + 1;
        else
            hi = mid;
    }
    recent[recent_next.fetch_add(1, std::memory_order_relaxed) % recent_count].store(lo, std::memory_order_relaxed);
    for (std::size_t i = lo; i < count; ++i) {
        const std::uintptr_t head = spans[i].head.load(std::memory_order_relaxed);
        if ((head & ~access_bits) > at || (head & need) != need)
            return false;
        const std::uintptr_t span_end = spans[i].end.load(std::memory_order_relaxed);
        if (span_end >= end)
            return true;
        at = span_end;
    }
    return false;
}

// Whether the spans, as read for the present mappings, cover the range;
// false too when they were being rewritten meanwhile.
bool cached(std::uintptr_t at, std::size_t len, unsigned need)
{
    const std::uint32_t before = seq.load(std::memory_order_acquire);
    if ((before & 1U) != 0)
        return false;
    const std::uint32_t read_in = spans_generation.load(std::memory_order_relaxed);
    const bool yes = read_in != 0 && read_in == generation.load(std::memory_order_acquire) && covered(at, len, need);
    std::atomic_thread_fence(std::memory_order_acquire);
    return yes && seq.load(std::memory_order_relaxed) == before;
}

enum class Reach : unsigned char {
    mapped, // a plain copy does
    unmapped, // the maps, read just now, do not have it
    unknown, // only the kernel can tell
};

Reach reach(std::uintptr_t at, std::size_t len, unsigned need)
{
    if (cached(at, len, need))
        return Reach::mapped;
    if (busy.test_and_set(std::memory_order_acquire))
        return Reach::unknown;
    const int err = errno;
    Reach r = Reach::unknown;
    if (read_maps())
        r = covered(at, len, need) ? Reach::mapped : spans_complete ? Reach::unmapped : Reach::unknown;
    busy.clear(std::memory_order_release);
    errno = err;
    return r;
}

// The kernel's copy between this process and itself: the number of bytes
// copied, or -1 when the kernel does not offer it.
long kernel_copy(void* local_at, std::uintptr_t remote_at, std::size_t len, bool write)
{
    const int err = errno;
    iovec local{local_at, len};
    iovec remote{pointer(remote_at), len};
    const long self = syscall(SYS_getpid);
    long n = syscall(write ? SYS_process_vm_writev : SYS_process_vm_readv, self, &local, 1UL, &remote, 1UL, 0UL);
    if (n < 0)
        n = errno == ENOSYS || errno == EPERM ? -1 : 0;
    errno = err;
    return n;
}

} // namespace

bool copy_in(void* to, std::uint64_t from, std::size_t len)
{
    if (len == 0)
        return true;
    if (from == 0)
        return false;
    // A 32-bit kernel and a 64-bit kernel's compat layer both take the low
    // half of the request's 64-bit field.
    const auto at = static_cast<std::uintptr_t>(from);
    const Reach r = reach(at, len, readable);
    if (r == Reach::mapped) {
        std::memcpy(to, pointer(at), len);
        return true;
    }
    const long n = kernel_copy(to, at, len, false);
    if (n >= 0)
        return static_cast<std::size_t>(n) == len;
    if (r == Reach::unmapped)
        return false;
    std::memcpy(to, pointer(at), len);
    return true;
}

bool copy_out(std::uint64_t to, const void* from, std::size_t len)
{
    if (len == 0)
        return true;
    if (to == 0)
        return false;
    const auto at = static_cast<std::uintptr_t>(to);
    const Reach r = reach(at, len, writable);
    if (r == Reach::mapped) {
        std::memcpy(pointer(at), from, len);
        return true;
    }
    const long n = kernel_copy(const_cast<void*>(from), at, len, true);
    if (n >= 0)
        return static_cast<std::size_t>(n) == len;
    if (r == Reach::unmapped)
        return false;
    std::memcpy(pointer(at), from, len);
    return true;
}

std::uint64_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

bool user_copy_cached(std::uint64_t at, std::size_t len, bool write)
{
    return cached(static_cast<std::uintptr_t>(at), len, write ? writable : readable);
}

void user_copy_forget() { forget(); }

} // namespace sim

// The C library's calls that change the mappings: made raw, then the
// mappings read are forgotten.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

int munmap(void* addr, size_t len) noexcept
{
    const long rc = syscall(SYS_munmap, addr, len);
    sim::user_copy_forget();
    return static_cast<int>(rc);
}

int mprotect(void* addr, size_t len, int prot) noexcept
{
    const long rc = syscall(SYS_mprotect, addr, len, prot);
    sim::user_copy_forget();
    return static_cast<int>(rc);
}

#ifdef SYS_pkey_mprotect
int pkey_mprotect(void* addr, size_t len, int prot, int pkey) noexcept
{
    const long rc = syscall(SYS_pkey_mprotect, addr, len, prot, pkey);
    sim::user_copy_forget();
    return static_cast<int>(rc);
}
#endif

void* mremap(void* addr, size_t old_len, size_t new_len, int flags, ...) noexcept
{
    void* new_addr = nullptr;
    if ((flags & MREMAP_FIXED) != 0) {
        va_list ap;
        va_start(ap, flags);
        new_addr = va_arg(ap, void*);
        va_end(ap);
    }
    const long rc = syscall(SYS_mremap, addr, old_len, new_len, flags, new_addr);
    sim::user_copy_forget();
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the kernel's answer is an address or -1
    return reinterpret_cast<void*>(rc);
}

} // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
