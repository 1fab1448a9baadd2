// SPDX-License-Identifier: MIT
// The simulator's event log: one line per open, request, transfer, read,
// write and close, each written at once with O_APPEND so it is on disk even
// if the process dies right after.
#pragma once

#include "chips.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace sim {

// Opens `path` for appending, on a descriptor of 100 or above (so the
// programs see the same numbering as on the board); false with the reason.
bool event_log_open(const char* path, std::span<char> why);
bool event_log_on();
// The log's descriptor, or -1.
int event_log_fd();
void event_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The trace (--trace, SPIDEV_SIM_TRACE): what each chip understood, one
// line per word or command (trace.h), each line as "NODE LINE" with
// the node's path. Opens `path` for appending (never truncated), on a
// descriptor of 100 or above; false with the reason.
bool trace_open(const char* path, std::span<char> why);
bool trace_on();
// Where the chip of node `path` tells its lines, or nullptr without a
// trace; lines wait in a buffer of this process until
// trace_flush, which writes them whole to the trace and, as "trace NODE
// LINE pid=N", to the event log. Called with the board locked, so that
// processes sharing a board append their lines in the chips' order.
// The trace's descriptor, or -1: tested inline, so that a transfer without
// a trace costs one load and one test.
extern int trace_fd;
const Trace* trace_start(const char* path);
inline const Trace* trace_for(const char* path) { return trace_fd < 0 ? nullptr : trace_start(path); }
void trace_flush();
// Whether the trace tells conversions with their board-clock times: in the
// wire clock mode, where they are the same on every run.
void trace_times(bool on);

// The bytes as lower-case hex, NUL-terminated, as many as fit in `out`.
std::size_t hex_bytes(std::span<char> out, std::span<const std::uint8_t> bytes);
// errno's symbolic name, or "E?".
const char* errno_text(int err);

} // namespace sim
