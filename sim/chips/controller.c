// SPDX-License-Identifier: GPL-2.0-only OR MIT
/* The SPI controller both simulators present and the clock edge between host and chip. */
#include "controller.h"

int simchip_ctlr_bits_ok(uint32_t bits)
{
	return bits >= 1 && bits <= 32 &&
	       (SIMCHIP_CTLR_BPW_MASK >> (bits - 1) & 1U) != 0;
}

uint32_t simchip_skew(uint32_t mode, uint32_t chip_samples_falling)
{
	const uint32_t host_samples_falling = (mode ^ mode >> 1) & 1U;

	if (!(mode & SIMCHIP_MODE_SET) ||
	    host_samples_falling == (chip_samples_falling & 1U))
		return SIMCHIP_SKEW_NONE;
	return (mode & SIMCHIP_MODE_CPHA) ? SIMCHIP_SKEW_IN : SIMCHIP_SKEW_OUT;
}

uint8_t simchip_late_byte(uint8_t *line, uint8_t byte)
{
	const uint32_t before = *line < SIMCHIP_LINE_NONE ? *line : (uint32_t)byte >> 7;

	*line = (uint8_t)(byte & 1U);
	return (uint8_t)(before << 7 | (uint32_t)byte >> 1);
}
