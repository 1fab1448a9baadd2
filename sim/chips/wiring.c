// SPDX-License-Identifier: GPL-2.0-only OR MIT
/* The board's wiring between the chips: DAC8554 outputs driving ADS1158 inputs. */
#include "wiring.h"
#include "ads1158.h"

int16_t simchip_wire_counts(uint16_t code)
{
	/* 356671 = 5 * 65536 + 28991; 6553600 = 65536 * 100 */
	const uint32_t low = (uint32_t)code * 28991U + 3276800U;
	const uint32_t high = (uint32_t)code * 5U + (low >> 16);

	return (int16_t)(high / 100U);
}

int simchip_wire_output(const uint8_t source[16], uint32_t input)
{
	if (input >= SIMCHIP_ADS1158_INPUTS || source[input] < 'A' || source[input] > 'D')
		return -1;
	return source[input] - 'A';
}

int simchip_wired(const uint8_t source[16])
{
	uint32_t n;

	for (n = 0; n < SIMCHIP_ADS1158_INPUTS; ++n)
		if (simchip_wire_output(source, n) >= 0)
			return 1;
	return 0;
}
