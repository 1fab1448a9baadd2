// SPDX-License-Identifier: MIT
/*
 * fault-probe: SPI messages the fault table sends through a spidev node in
 * the kernel-model guest, built static with the host's compiler.
 *
 *   fault-probe xfer NODE LEN SPEED     one full-duplex transfer of LEN bytes
 *   fault-probe tx NODE LEN SPEED       one transfer with a transmit buffer only
 *   fault-probe rx NODE LEN SPEED       one transfer with a receive buffer only
 *   fault-probe nobuf NODE LEN          one transfer with no buffers at all
 *   fault-probe hammer NODE COUNT       COUNT three-byte messages at 1 MHz
 *
 * Prints "ok N" (N: bytes the last message moved, or messages sent) or
 * "error ERRNO-NAME" and exits 0 or 1 accordingly.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static unsigned char tx_buf[4096], rx_buf[4096];

static int fail(const char *what)
{
	int e = errno;

	printf("error %s (%s)\n", e == ESHUTDOWN ? "ESHUTDOWN" : e == EINVAL ? "EINVAL" :
	       e == EMSGSIZE ? "EMSGSIZE" : e == ENODEV ? "ENODEV" : e == ENOENT ? "ENOENT" :
	       e == EINTR ? "EINTR" : strerror(e), what);
	return 1;
}

int main(int argc, char **argv)
{
	struct spi_ioc_transfer xfer;
	unsigned long n;
	int fd, ret = 0;

	if (argc < 4)
		return 2;
	n = strtoul(argv[3], NULL, 0);
	fd = open(argv[2], O_RDWR);
	if (fd < 0)
		return fail("open");
	memset(&xfer, 0, sizeof(xfer));
	xfer.speed_hz = argc > 4 ? (unsigned int)strtoul(argv[4], NULL, 0) : 1000000;
	xfer.bits_per_word = 8;
	xfer.len = (unsigned int)n;
	if (!strcmp(argv[1], "hammer")) {
		unsigned long i;

		xfer.len = 3;
		xfer.tx_buf = (unsigned long)tx_buf;
		xfer.rx_buf = (unsigned long)rx_buf;
		for (i = 0; i < n; i++) {
			tx_buf[0] = (unsigned char)(0x10 | (i & 3) << 1);
			tx_buf[1] = (unsigned char)i;
			if (ioctl(fd, SPI_IOC_MESSAGE(1), &xfer) < 0)
				return fail("hammer");
		}
		printf("ok %lu\n", n);
		return 0;
	}
	if (!strcmp(argv[1], "xfer") || !strcmp(argv[1], "tx"))
		xfer.tx_buf = (unsigned long)tx_buf;
	if (!strcmp(argv[1], "xfer") || !strcmp(argv[1], "rx"))
		xfer.rx_buf = (unsigned long)rx_buf;
	memset(rx_buf, 0xA5, sizeof(rx_buf));
	ret = ioctl(fd, SPI_IOC_MESSAGE(1), &xfer);
	if (ret < 0)
		return fail(argv[1]);
	if (xfer.rx_buf)
		for (n = 0; n < xfer.len; n++)
			if (rx_buf[n] != 0) {
				printf("error reply byte %lu is 0x%02x, not 0\n", n, rx_buf[n]);
				return 1;
			}
	printf("ok %d\n", ret);
	return 0;
}
