// SPDX-License-Identifier: MIT
#include "event_log.hpp"

#include "config.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim {

// Writes two append-only text files, the event log and the chips' trace, through direct system
// calls. An event goes out at once in a single write, while trace lines gather in one buffer until
// trace_flush or until the next line finds no room. trace_start must name the node before its chip
// reports, as trace_line puts that name ahead of each line. The buffer, the sink and both
// descriptors are shared by the whole process and are not locked here.
int trace_fd = -1;

namespace {

int log_fd = -1;

int open_append(const char* path)
{
    const long fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_LARGEFILE, 0644);
    if (fd < 0)
        return -1;
    // Takes the lowest free descriptor from 100 up. The first one is closed whether or not this
    // succeeds, and a failure is returned as -1.
    const int moved = static_cast<int>(syscall(SYS_fcntl, static_cast<int>(fd), F_DUPFD_CLOEXEC, 100));
    syscall(SYS_close, fd);
    return moved;
}

// Lines of the trace not yet written: whole lines, each "NODE LINE\n".
struct TraceBuffer {
    std::array<char, 16384> text;
    std::size_t used;
    // Borrowed: the caller's path must stay alive while lines may still be reported for it.
    const char* node;
};
TraceBuffer pending{};

// Carries on after a partial write; a result of 0 or less ends it, and the rest of the text is
// dropped.
void write_all(int fd, const char* text, std::size_t len)
{
    while (len > 0) {
        const long n = syscall(SYS_write, fd, text, len);
        if (n <= 0)
            return;
        text += n;
        len -= static_cast<std::size_t>(n);
    }
}

void trace_line(void* /*ctx*/, const char* text, std::uint32_t len)
{
    const char* node = pending.node != nullptr ? pending.node : "?";
    const std::size_t node_len = std::strlen(node);
    // The 2 is for the space and the newline. Flushing before the copy keeps a line in one piece.
    if (pending.used + node_len + len + 2 > pending.text.size())
        trace_flush();
    // A line too long even for the empty buffer is left out of both the trace and the event log.
    if (node_len + len + 2 > pending.text.size())
        return;
    char* at = pending.text.data() + pending.used;
    std::copy_n(node, node_len, at);
    at[node_len] = ' ';
    std::copy_n(text, len, at + node_len + 1);
    at[node_len + 1 + len] = '\n';
    pending.used += node_len + len + 2;
    // The event log gets its copy now, ahead of the flush. The lengths are passed because `text`
    // comes with a count and need not end in a NUL.
    if (log_fd >= 0)
        event_log("trace %.*s %.*s", static_cast<int>(node_len), node, static_cast<int>(len), text);
}

Trace trace_sink{trace_line, nullptr, 0};

// Opens `path` for appending into `fd`; false with the reason, naming `variable`.
bool open_named(int& fd, const char* variable, const char* path, std::span<char> why)
{
    fd = open_append(path);
    if (fd < 0) {
        std::snprintf(why.data(), why.size(), "cannot open %s %s: %s", variable, path, std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

bool event_log_open(const char* path, std::span<char> why) { return open_named(log_fd, "SPIDEV_SIM_LOG", path, why); }

bool trace_open(const char* path, std::span<char> why) { return open_named(trace_fd, "SPIDEV_SIM_TRACE", path, why); }

bool trace_on() { return trace_fd >= 0; }

// Lines already in the buffer carry their own node's name, so switching nodes needs no flush.
const Trace* trace_start(const char* path)
{
    pending.node = path;
    return &trace_sink;
}

void trace_times(bool on) { trace_sink.times = on ? 1 : 0; }

void trace_flush()
{
    if (pending.used > 0)
        write_all(trace_fd, pending.text.data(), pending.used);
    // Emptied even after a failed write, so those lines are not tried again.
    pending.used = 0;
}

bool event_log_on() { return log_fd >= 0; }

int event_log_fd() { return log_fd; }

void event_log(const char* fmt, ...)
{
    if (log_fd < 0)
        return;
    std::array<char, 8192> line;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(line.data(), line.size() - 1, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    // Every line ends with the id of the process that wrote it, so that the
    // lines of processes sharing one log can be told apart.
    constexpr std::size_t pid_room = 24;
    // vsnprintf returns the length the full text would have had: 9000 is brought down to 8192 - 24
    // = 8168, which leaves room for the process id.
    if (static_cast<std::size_t>(n) > line.size() - pid_room)
        n = static_cast<int>(line.size() - pid_room);
    n += std::snprintf(line.data() + n, pid_room, " pid=%ld", syscall(SYS_getpid));
    // The newline replaces the terminating NUL, so the length must be counted from here on.
    line[static_cast<std::size_t>(n)] = '\n';
    // Raw: the preload library wraps write.
    syscall(SYS_write, log_fd, line.data(), static_cast<std::size_t>(n) + 1);
}

std::size_t hex_bytes(std::span<char> out, std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    if (out.empty())
        return 0;
    std::size_t w = 0;
    // Each byte needs two digits and must leave room for the NUL: 8 characters hold 3 bytes, and 6
    // is returned.
    for (std::size_t i = 0; i < bytes.size() && w + 3 <= out.size(); ++i) {
        out[w++] = digits[bytes[i] >> 4];
        out[w++] = digits[bytes[i] & 15];
    }
    out[w] = '\0';
    return w;
}

const char* errno_text(int err)
{
    const char* name = errno_name(err);
    if (name == nullptr)
        name = strerrorname_np(err); // the C library's name for the others
    return name != nullptr ? name : "E?";
}

} // namespace sim
