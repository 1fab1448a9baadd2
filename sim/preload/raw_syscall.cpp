// SPDX-License-Identifier: MIT
// The C library's syscall(), found past the preload library's wrapper.
#include "raw_syscall.hpp"

#include <atomic>
#include <dlfcn.h>
#include <unistd.h>

namespace sim {

SyscallFn raw_syscall_fn()
{
    static std::atomic<SyscallFn> next{};
    SyscallFn fn = next.load(std::memory_order_acquire);
    if (fn == nullptr) {
        fn = reinterpret_cast<SyscallFn>(dlsym(RTLD_NEXT, "syscall"));
        // Linked into a program rather than preloaded: its syscall is the C
        // library's.
        if (fn == nullptr)
            fn = &::syscall;
        next.store(fn, std::memory_order_release);
    }
    return fn;
}

} // namespace sim
