// SPDX-License-Identifier: MIT
// System calls made raw, past the preload library's own syscall wrapper.
// They go straight through the C library's syscall(), so that nothing
// re-enters the wrappers.
#pragma once

#include <type_traits>

namespace sim {

using SyscallFn = long (*)(long, ...);

// The C library's syscall function.
SyscallFn raw_syscall_fn();

template <typename T>
long syscall_arg(T value)
{
    if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>)
        return reinterpret_cast<long>(value);
    else {
        static_assert(sizeof(T) <= sizeof(long), "a wider argument takes two registers");
        return static_cast<long>(value);
    }
}

// A system call: its result, or -1 with errno set.
template <typename... Args>
long sys(long number, Args... args)
{
    return raw_syscall_fn()(number, syscall_arg(args)...);
}

} // namespace sim
