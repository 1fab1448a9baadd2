// SPDX-License-Identifier: GPL-2.0-only OR MIT
/* The SPI controller both simulators present and the clock edge between host and chip. */
#include "controller.h"

// Works out transfer times in nanoseconds, accepted word sizes and the bit shift between host and
// chip on different clock edges. It holds no changing state: the bit carried between bytes lives
// in the caller's `line`.
const char *const simchip_clock_names[SIMCHIP_CLOCK_MODES] = { "off", "wire", "real" };

int simchip_ctlr_bits_ok(uint32_t bits)
{
	// The range test must come first, since shifting by 32 or more is undefined.
	return bits >= 1 && bits <= 32 &&
	       (SIMCHIP_CTLR_BPW_MASK >> (bits - 1) & 1U) != 0;
}

uint64_t simchip_wire_ns(uint32_t len, uint32_t bits, uint32_t speed_hz,
			 uint32_t word_delay_ns)
{
	const uint32_t words = len / simchip_word_size(bits);
	const uint64_t clocks = (uint64_t)words * bits;
	uint32_t rem;
	uint64_t ns;

	if (speed_hz == 0)
		return 0;
	/* whole seconds, then the rest: no product past 2^64 */
	ns = simchip_div_u64_rem(clocks, speed_hz, &rem) * 1000000000U;
	// Adding speed_hz - 1 rounds up: 8 clocks at 3 Hz leave remainder 2, giving 2666666667 ns in
	// all.
	ns += simchip_div_u64_rem((uint64_t)rem * 1000000000U + speed_hz - 1,
				  speed_hz, &rem);
	if (words > 1)
		ns += (uint64_t)(words - 1) * word_delay_ns;
	return ns;
}

uint64_t simchip_after_transfer_ns(uint32_t delay_ns, int cs_change_before_next)
{
	return (uint64_t)delay_ns +
	       (cs_change_before_next ? SIMCHIP_CS_CHANGE_DELAY_NS : 0U);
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
	// With `line` 0, byte 0x81 becomes 0x40 and leaves 1, so a following 0x00 becomes 0x80.
	const uint32_t before = *line < SIMCHIP_LINE_NONE ? *line : (uint32_t)byte >> 7;

	*line = (uint8_t)(byte & 1U);
	return (uint8_t)(before << 7 | (uint32_t)byte >> 1);
}
