// SPDX-License-Identifier: MIT
/* Baseline for the benchmarks: N bare SPI_IOC_MESSAGE(1) calls of the
 * DAC frame on an open node, nothing printed. Usage: bare_loop N */
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static uint8_t tx[3] = {0x22, 0x7F, 0x7D};

int main(int argc, char** argv)
{
    unsigned long n = argc > 1 ? strtoul(argv[1], NULL, 10) : 1;
    uint8_t rx[3];
    int fd = open("/dev/spidev1.3", O_RDWR);
    if (fd < 0) {
        perror("open");
        return 1;
    }
    for (unsigned long i = 0; i < n; ++i) {
        struct spi_ioc_transfer tr;
        memset(&tr, 0, sizeof tr);
        tr.tx_buf = (uintptr_t)tx;
        tr.rx_buf = (uintptr_t)rx;
        tr.len = 3;
        tr.speed_hz = 1000000;
        tr.bits_per_word = 8;
        if (ioctl(fd, SPI_IOC_MESSAGE(1), &tr) == -1) {
            perror("transfer");
            return 1;
        }
    }
    close(fd);
    return 0;
}
