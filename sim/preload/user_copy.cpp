// SPDX-License-Identifier: MIT
// Copies between the program's memory and the simulator's, refusing bad addresses.
#include "user_copy.hpp"

#include <cerrno>
#include <cstring>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace sim {

// Where the kernel offers no such copy (an emulator, a sandbox), plain
// copies.
bool copy_in(void* to, std::uint64_t from, std::size_t len)
{
    if (len == 0)
        return true;
    if (from == 0)
        return false;
    iovec local{to, len};
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(from)), len}; // NOLINT(performance-no-int-to-ptr)
    const long n = syscall(SYS_process_vm_readv, syscall(SYS_getpid), &local, 1UL, &remote, 1UL, 0UL);
    if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
        std::memcpy(to, remote.iov_base, len);
        return true;
    }
    return n == static_cast<long>(len);
}

bool copy_out(std::uint64_t to, const void* from, std::size_t len)
{
    if (len == 0)
        return true;
    if (to == 0)
        return false;
    iovec local{const_cast<void*>(from), len};
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(to)), len}; // NOLINT(performance-no-int-to-ptr)
    const long n = syscall(SYS_process_vm_writev, syscall(SYS_getpid), &local, 1UL, &remote, 1UL, 0UL);
    if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
        std::memcpy(remote.iov_base, from, len);
        return true;
    }
    return n == static_cast<long>(len);
}

std::uint64_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

} // namespace sim
