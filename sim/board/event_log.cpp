// SPDX-License-Identifier: MIT
#include "event_log.hpp"

#include "config.hpp"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim {

namespace {

int log_fd = -1;

} // namespace

bool event_log_open(const char* path, std::span<char> why)
{
    const long fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_LARGEFILE, 0644);
    if (fd < 0) {
        std::snprintf(why.data(), why.size(), "cannot open SPIDEV_SIM_LOG %s: %s", path, std::strerror(errno));
        return false;
    }
    log_fd = static_cast<int>(syscall(SYS_fcntl, static_cast<int>(fd), F_DUPFD_CLOEXEC, 100));
    syscall(SYS_close, fd);
    return true;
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
    if (static_cast<std::size_t>(n) > line.size() - pid_room)
        n = static_cast<int>(line.size() - pid_room);
    n += std::snprintf(line.data() + n, pid_room, " pid=%ld", syscall(SYS_getpid));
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
    return name != nullptr ? name : "E?";
}

} // namespace sim
