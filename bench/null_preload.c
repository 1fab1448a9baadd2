// SPDX-License-Identifier: MIT
/* The cheapest stand-in for a spidev node, the baseline of a simulated
 * transfer's cost: an LD_PRELOAD library with the same entries as the
 * simulator's (open, ioctl). A spidev path opens /dev/null; a spidev
 * request succeeds at once, a message answering each receive buffer with a
 * fresh ADS1158 result of channel 5 (status 0x8C) of 10 V, so adcread reads
 * it at the first try; the settings read back what was written, because the
 * tools read into the variable they wrote from. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

static int open_path(int dirfd, const char* path, int flags, mode_t mode)
{
    if (path != NULL && strncmp(path, "/dev/spidev", 11) == 0)
        return (int)syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR | (flags & O_CLOEXEC));
    return (int)syscall(SYS_openat, dirfd, path, flags, mode);
}

static mode_t mode_of(int flags, va_list ap)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
}

int open(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_of(flags, ap);
    va_end(ap);
    return open_path(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_of(flags, ap);
    va_end(ap);
    return open_path(AT_FDCWD, path, flags | O_LARGEFILE, mode);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (_IOC_TYPE(request) != SPI_IOC_MAGIC)
        return (int)syscall(SYS_ioctl, fd, request, arg);
    if (_IOC_NR(request) != 0)
        return 0;
    static const uint8_t reply[5] = {0x00, 0x00, 0x8C, 0x1B, 0xC1};
    const struct spi_ioc_transfer* t = arg;
    const size_t n = _IOC_SIZE(request) / sizeof *t;
    int total = 0;
    for (size_t k = 0; k < n; ++k) {
        if (t[k].rx_buf != 0)
            memcpy((void*)(uintptr_t)t[k].rx_buf, reply, t[k].len < sizeof reply ? t[k].len : sizeof reply);
        total += (int)t[k].len;
    }
    return total;
}
