// SPDX-License-Identifier: MIT
#include "signals.hpp"

#include "raw_syscall.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr int signal_count = 65; // 1..64

// The program's handler of each signal the library stands in for, and its
// flags as the program gave them; nullptr where the library does not.
std::array<std::atomic<void*>, signal_count> handlers{};
std::array<std::atomic<int>, signal_count> handler_flags{};

// This thread's critical sections and the signals held back meanwhile; in
// the static TLS block (the library is preloaded), so a request reaches
// them without a call.
[[gnu::tls_model("initial-exec")]] thread_local int depth = 0;
[[gnu::tls_model("initial-exec")]] thread_local volatile std::sig_atomic_t held_any = 0;
[[gnu::tls_model("initial-exec")]] thread_local std::array<volatile std::sig_atomic_t, signal_count> held{};

using SigactionFn = int (*)(int, const struct sigaction*, struct sigaction*);

SigactionFn real_sigaction()
{
    static std::atomic<SigactionFn> fn{nullptr};
    SigactionFn f = fn.load(std::memory_order_acquire);
    if (f == nullptr) {
        f = reinterpret_cast<SigactionFn>(dlsym(RTLD_NEXT, "sigaction"));
        fn.store(f, std::memory_order_release);
    }
    return f;
}

// Signals a fault raises in the instruction that faulted: running late
// would run that instruction again.
bool deferrable(int sig)
{
    return sig > 0 && sig < signal_count && sig != SIGSEGV && sig != SIGBUS && sig != SIGFPE && sig != SIGILL &&
        sig != SIGTRAP && sig != SIGSYS && sig != SIGKILL && sig != SIGSTOP;
}

bool is_function(void* handler)
{
    return handler != reinterpret_cast<void*>(SIG_DFL) && handler != reinterpret_cast<void*>(SIG_IGN) &&
        handler != reinterpret_cast<void*>(SIG_ERR);
}

void stand_in(int sig, siginfo_t* info, void* context)
{
    if (depth > 0) {
        held[static_cast<std::size_t>(sig)] = 1;
        held_any = 1;
        return;
    }
    void* handler = handlers[static_cast<std::size_t>(sig)].load(std::memory_order_acquire);
    const int flags = handler_flags[static_cast<std::size_t>(sig)].load(std::memory_order_acquire);
    if (!is_function(handler))
        return;
    if ((flags & SA_RESETHAND) != 0) {
        // One delivery, as the kernel would give it: then the default.
        struct sigaction dfl { };
        dfl.sa_handler = SIG_DFL;
        handlers[static_cast<std::size_t>(sig)].store(nullptr, std::memory_order_release);
        if (const SigactionFn f = real_sigaction(); f != nullptr)
            f(sig, &dfl, nullptr);
    }
    if ((flags & SA_SIGINFO) != 0)
        reinterpret_cast<void (*)(int, siginfo_t*, void*)>(handler)(sig, info, context);
    else
        reinterpret_cast<void (*)(int)>(handler)(sig);
}

} // namespace

void signals_hold()
{
    ++depth;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void signals_release()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (--depth != 0 || held_any == 0)
        return;
    const int err = errno;
    held_any = 0;
    const long pid = sys(SYS_getpid);
    const long tid = sys(SYS_gettid);
    for (int sig = 1; sig < signal_count; ++sig) {
        if (held[static_cast<std::size_t>(sig)] == 0)
            continue;
        held[static_cast<std::size_t>(sig)] = 0;
        sys(SYS_tgkill, pid, tid, sig);
    }
    errno = err;
}

int signals_action(int sig, const struct sigaction* act, struct sigaction* old)
{
    const SigactionFn f = real_sigaction();
    if (f == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    if (!deferrable(sig))
        return f(sig, act, old);
    const auto at = static_cast<std::size_t>(sig);
    void* const previous = handlers[at].load(std::memory_order_acquire);
    const int previous_flags = handler_flags[at].load(std::memory_order_acquire);
    struct sigaction given { };
    const struct sigaction* to_kernel = act;
    void* const wanted = act != nullptr
        ? ((act->sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void*>(act->sa_sigaction)
                                             : reinterpret_cast<void*>(act->sa_handler))
        : nullptr;
    if (act != nullptr && is_function(wanted)) {
        given = *act;
        given.sa_sigaction = stand_in;
        given.sa_flags =
            static_cast<int>(static_cast<unsigned>(act->sa_flags | SA_SIGINFO) & ~static_cast<unsigned>(SA_RESETHAND));
        to_kernel = &given;
        handler_flags[at].store(act->sa_flags, std::memory_order_release);
        handlers[at].store(wanted, std::memory_order_release);
    } else if (act != nullptr) {
        handlers[at].store(nullptr, std::memory_order_release);
    }
    struct sigaction was { };
    const int rc = f(sig, to_kernel, old != nullptr ? &was : nullptr);
    if (rc != 0) {
        if (act != nullptr) {
            handler_flags[at].store(previous_flags, std::memory_order_release);
            handlers[at].store(previous, std::memory_order_release);
        }
        return rc;
    }
    if (old != nullptr) {
        *old = was;
        if (was.sa_sigaction == stand_in && previous != nullptr) {
            // The program's own handler and flags, not the stand-in's.
            old->sa_flags = previous_flags;
            if ((previous_flags & SA_SIGINFO) != 0)
                old->sa_sigaction = reinterpret_cast<void (*)(int, siginfo_t*, void*)>(previous);
            else
                old->sa_handler = reinterpret_cast<void (*)(int)>(previous);
        }
    }
    return 0;
}

} // namespace sim
