// SPDX-License-Identifier: MIT
/* Baseline for the benchmarks: the fewest calls and lines that do what
 * "dacset 2 2.5" does, written straight in C with nothing parsed. */
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static uint8_t tx[3] = {0x22, 0x7F, 0x7D};

int main(void)
{
    uint8_t mode = SPI_CPHA, bits = 8, rx[3];
    uint32_t speed = 1000000;
    int fd = open("/dev/spidev1.3", O_RDWR);
    if (fd < 0 || ioctl(fd, SPI_IOC_WR_MODE, &mode) == -1 || ioctl(fd, SPI_IOC_RD_MODE, &mode) == -1 ||
        ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits) == -1 || ioctl(fd, SPI_IOC_RD_BITS_PER_WORD, &bits) == -1 ||
        ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) == -1 || ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &speed) == -1) {
        perror("setup");
        abort();
    }
    printf("spi mode: %d\n", mode);
    printf("bits per word: %d\n", bits);
    printf("max speed: %u Hz (%u KHz)\n", speed, speed / 1000);
    struct spi_ioc_transfer tr;
    memset(&tr, 0, sizeof tr);
    tr.tx_buf = (uintptr_t)tx;
    tr.rx_buf = (uintptr_t)rx;
    tr.len = 3;
    tr.speed_hz = speed;
    tr.bits_per_word = bits;
    if (ioctl(fd, SPI_IOC_MESSAGE(1), &tr) == -1) {
        perror("transfer");
        abort();
    }
    printf("%u cycles run\n", 1u);
    close(fd);
    printf("DAC %d set to %3.2f volts\n", 2, 2.5);
    return 0;
}
