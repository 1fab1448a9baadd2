// SPDX-License-Identifier: MIT
// The simulator's event log: one line per open, request, transfer, read,
// write and close, each written at once with O_APPEND so it is on disk even
// if the process dies right after.
#pragma once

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

// The bytes as lower-case hex, NUL-terminated, as many as fit in `out`.
std::size_t hex_bytes(std::span<char> out, std::span<const std::uint8_t> bytes);
// errno's symbolic name, or "E?".
const char* errno_text(int err);

} // namespace sim
