// SPDX-License-Identifier: MIT
/* Cost of one simulated transfer: a 5-byte ADS1158 data read
 * (SPI_IOC_MESSAGE(1)) on an open node, against a bare system call
 * (getppid) timed in the same run.
 *   transfer_loop NODE N           N transfers, nothing timed (for strace
 *                                  and callgrind)
 *   transfer_loop NODE N ROUNDS    ROUNDS rounds of N transfers then N
 *                                  getppid calls, each timed with
 *                                  CLOCK_MONOTONIC; prints the medians per
 *                                  call over the rounds, in nanoseconds:
 *                                  "transfer_ns=T getppid_ns=G" */
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static const uint8_t tx[5] = {0x80, 0x30, 0x00, 0x00, 0x00};
static uint8_t rx[5];

static double now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

static void transfers(int fd, unsigned long n)
{
    struct spi_ioc_transfer tr;
    memset(&tr, 0, sizeof tr);
    tr.tx_buf = (uintptr_t)tx;
    tr.rx_buf = (uintptr_t)rx;
    tr.len = sizeof tx;
    tr.speed_hz = 1000000;
    tr.bits_per_word = 8;
    for (unsigned long i = 0; i < n; ++i) {
        if (ioctl(fd, SPI_IOC_MESSAGE(1), &tr) < 0) {
            perror("transfer");
            exit(1);
        }
    }
}

static int by_value(const void* a, const void* b)
{
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static double median(double* v, unsigned long n)
{
    qsort(v, n, sizeof *v, by_value);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: transfer_loop NODE N [ROUNDS]\n");
        return 2;
    }
    const unsigned long n = strtoul(argv[2], NULL, 10);
    const unsigned long rounds = argc > 3 ? strtoul(argv[3], NULL, 10) : 0;
    const int fd = open(argv[1], O_RDWR);
    if (fd < 0) {
        perror("open");
        return 1;
    }
    if (rounds == 0 || n == 0) {
        transfers(fd, n);
        close(fd);
        return 0;
    }
    double* per_transfer = calloc(rounds, sizeof(double));
    double* per_call = calloc(rounds, sizeof(double));
    if (per_transfer == NULL || per_call == NULL)
        return 1;
    transfers(fd, n); /* warm up */
    for (unsigned long r = 0; r < rounds; ++r) {
        const double t0 = now_ns();
        transfers(fd, n);
        const double t1 = now_ns();
        for (unsigned long i = 0; i < n; ++i)
            syscall(SYS_getppid);
        const double t2 = now_ns();
        per_transfer[r] = (t1 - t0) / (double)n;
        per_call[r] = (t2 - t1) / (double)n;
    }
    close(fd);
    printf("transfer_ns=%.1f getppid_ns=%.1f\n", median(per_transfer, rounds), median(per_call, rounds));
    free(per_transfer);
    free(per_call);
    return 0;
}
