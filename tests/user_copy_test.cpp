// SPDX-License-Identifier: MIT
// The simulator's copies from and to the program's memory, called directly:
// what the kernel's copy_from_user and copy_to_user answer for good and bad
// ranges, and the same where the kernel refuses process_vm_readv/writev.
#include "user_copy.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <memory>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using sim::address;
using sim::copy_in;
using sim::copy_out;

const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// Pages of anonymous memory, all with `prot`.
unsigned char* map_pages(std::size_t count, int prot)
{
    void* p = mmap(nullptr, count * page, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
}

constexpr std::array<unsigned char, 5> frame{0x80, 0x30, 0x01, 0x02, 0x03};

// Both ways through `at`: the frame copied out and back in.
bool round_trip(unsigned char* at)
{
    std::array<unsigned char, frame.size()> back{};
    return copy_out(address(at), frame.data(), frame.size()) && copy_in(back.data(), address(at), back.size()) &&
        back == frame;
}

TEST(UserCopy, StackHeapDataAndMappedMemory)
{
    std::array<unsigned char, 64> stack{};
    const auto heap = std::make_unique<unsigned char[]>(64);
    static std::array<unsigned char, 64> data;
    unsigned char* mapped = map_pages(1, PROT_READ | PROT_WRITE);
    ASSERT_NE(mapped, nullptr);
    for (unsigned char* at : {stack.data(), heap.get(), data.data(), mapped + page - frame.size()}) {
        EXPECT_TRUE(round_trip(at));
        EXPECT_TRUE(sim::user_copy_cached(address(at), frame.size(), true));
    }
    // Memory the wrappers never saw mapped (a raw system call) is found too.
#ifdef SYS_mmap2
    constexpr long mmap_call = SYS_mmap2;
#else
    constexpr long mmap_call = SYS_mmap;
#endif
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    auto* raw = reinterpret_cast<unsigned char*>(
        syscall(mmap_call, nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(raw, MAP_FAILED);
    EXPECT_TRUE(round_trip(raw));
    munmap(raw, page);
    munmap(mapped, page);
}

TEST(UserCopy, NothingToCopyIsNeverAFault)
{
    std::array<unsigned char, 4> buf{};
    EXPECT_TRUE(copy_in(buf.data(), 0, 0));
    EXPECT_TRUE(copy_out(0, buf.data(), 0));
    EXPECT_FALSE(copy_in(buf.data(), 0, 1));
    EXPECT_FALSE(copy_out(0, buf.data(), 1));
}

// Bad ranges, each after the cache was filled with the good ones around it.
void expect_faults()
{
    std::array<unsigned char, 16> buf{};
    // Three pages: read-write, then one for each case below.
    unsigned char* pages = map_pages(3, PROT_READ | PROT_WRITE);
    ASSERT_NE(pages, nullptr);
    unsigned char* rw = pages;
    unsigned char* second = pages + page;
    unsigned char* third = pages + 2 * page;
    std::memcpy(second, frame.data(), frame.size());
    ASSERT_TRUE(round_trip(rw));
    ASSERT_TRUE(round_trip(third));

    // Read-only: read, not written, and left as it was.
    ASSERT_EQ(mprotect(second, page, PROT_READ), 0);
    EXPECT_TRUE(copy_in(buf.data(), address(second), frame.size()));
    EXPECT_EQ(std::memcmp(buf.data(), frame.data(), frame.size()), 0);
    EXPECT_FALSE(copy_out(address(second), buf.data(), 1));
    EXPECT_FALSE(copy_out(address(rw + page - 2), buf.data(), 4)); // the last bytes of rw and into it
    EXPECT_EQ(second[0], frame[0]);

    // No access at all.
    ASSERT_EQ(mprotect(second, page, PROT_NONE), 0);
    EXPECT_FALSE(copy_in(buf.data(), address(second + 8), 4));
    EXPECT_FALSE(copy_out(address(second + 8), buf.data(), 4));
    EXPECT_FALSE(copy_in(buf.data(), address(rw + page - 2), 4)); // straddles into it
    EXPECT_TRUE(copy_in(buf.data(), address(rw + page - 4), 4)); // ends at it

    // Unmapped: the end of a mapping, and a page given back.
    ASSERT_EQ(munmap(third, page), 0);
    EXPECT_FALSE(copy_in(buf.data(), address(third), 1));
    EXPECT_FALSE(copy_out(address(third + page - 1), buf.data(), 1));
    munmap(rw, 2 * page);
    EXPECT_FALSE(copy_in(buf.data(), address(rw), 1));
    EXPECT_FALSE(copy_out(address(rw), buf.data(), 1));

    // A range that wraps around the address space.
    EXPECT_FALSE(copy_in(buf.data(), UINTPTR_MAX - 1, 4));
}

TEST(UserCopy, BadRangesAreFaults) { expect_faults(); }

TEST(UserCopy, MovedMemoryIsFollowed)
{
    unsigned char* from = map_pages(1, PROT_READ | PROT_WRITE);
    unsigned char* to = map_pages(1, PROT_READ | PROT_WRITE);
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    ASSERT_TRUE(round_trip(from));
    void* moved = mremap(from, page, page, MREMAP_MAYMOVE | MREMAP_FIXED, to);
    ASSERT_EQ(moved, to);
    std::array<unsigned char, frame.size()> buf{};
    EXPECT_FALSE(copy_in(buf.data(), address(from), 1));
    EXPECT_TRUE(copy_in(buf.data(), address(to), buf.size()));
    EXPECT_EQ(buf, frame);
    munmap(to, page);
}

// A seccomp filter that makes process_vm_readv and process_vm_writev fail
// with ENOSYS, as an emulator or a sandbox has them; false when seccomp is
// not offered.
bool refuse_process_vm()
{
    std::array<sock_filter, 5> code{{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_process_vm_readv, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_process_vm_writev, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
    }};
    const sock_fprog prog{static_cast<unsigned short>(code.size()), code.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// Without the kernel's process_vm calls the maps alone tell a bad range.
TEST(UserCopy, BadRangesAreFaultsWithoutProcessVm)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!refuse_process_vm())
            _exit(77);
        std::array<unsigned char, 4> buf{};
        iovec local{buf.data(), buf.size()};
        iovec remote{buf.data(), buf.size()};
        if (syscall(SYS_process_vm_readv, getpid(), &local, 1UL, &remote, 1UL, 0UL) != -1 || errno != ENOSYS)
            _exit(3);
        expect_faults();
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no seccomp here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
