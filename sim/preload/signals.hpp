// SPDX-License-Identifier: MIT
// A program's signal handlers and the library's own critical sections.
//
// The kernel runs a signal handler only on the way back to user space, so
// a handler that uses a node never finds the node's driver in the middle of
// the request it interrupted. In user space the library's request holds the
// board's lock, and a handler that interrupted it and then made a request
// itself would wait for that lock for ever. So the library installs the
// program's handlers behind one of its own: a signal that comes while this
// thread is inside the library's critical section is held back and raised
// again the moment the section ends, when its handler runs as it would have
// after the system call. Synchronous faults (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGTRAP, SIGSYS) and handlers installed around the C library are
// left alone.
#pragma once

#include <csignal>

namespace sim {

// The library's critical sections on this thread: nested holds count; the
// last release raises what came meanwhile. Async-signal-safe.
void signals_hold();
void signals_release();

// sigaction, as the program sees it: its own handlers, installed behind the
// library's.
int signals_action(int sig, const struct sigaction* act, struct sigaction* old);

} // namespace sim
