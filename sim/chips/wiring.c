// SPDX-License-Identifier: GPL-2.0-only OR MIT
/* The board's wiring between the chips: DAC8554 outputs driving ADS1158 inputs. */
#include "wiring.h"
#include "ads1158.h"
#include "dac8554.h"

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

void simchip_dac8554_time_reset(struct simchip_dac8554_time *time)
{
	uint32_t ch;

	for (ch = 0; ch < 4; ++ch) {
		time->changed_ns[ch] = 0;
		time->from[ch] = 0;
	}
}

/*
 * The level between `from` and `to` at board time `ns`, the move having
 * started at `changed`: a straight line over the settling time, `to` once
 * settled. Before the move, `from`: the ADS1158 completes the conversions
 * it owes when it is next clocked, which may be after a move of a wired
 * output, and those sampled before it see the level it started from.
 */
static uint16_t simchip_dac8554_settling(uint16_t from, uint16_t to,
					 uint64_t changed, uint64_t ns)
{
	int32_t part;

	if (ns < changed)
		return from;
	if (ns - changed >= SIMCHIP_DAC8554_SETTLE_NS)
		return to;
	part = (int32_t)(ns - changed);	/* below SIMCHIP_DAC8554_SETTLE_NS */
	return (uint16_t)((int32_t)from + ((int32_t)to - (int32_t)from) * part /
			  (int32_t)SIMCHIP_DAC8554_SETTLE_NS);
}

uint16_t simchip_dac8554_level(const struct simchip_dac8554 *dac,
			       const struct simchip_dac8554_time *time,
			       uint32_t ch, uint64_t ns)
{
	ch &= 3U;
	if (!time)
		return dac->output[ch];
	return simchip_dac8554_settling(time->from[ch], dac->output[ch],
					time->changed_ns[ch], ns);
}

void simchip_dac8554_moved(const struct simchip_dac8554 *dac,
			   struct simchip_dac8554_time *time,
			   const uint16_t before[4], uint64_t ns)
{
	uint32_t ch;

	for (ch = 0; ch < 4; ++ch) {
		if (dac->output[ch] == before[ch])
			continue;
		/* from where it was: an output still settling moves on from there */
		time->from[ch] = simchip_dac8554_settling(time->from[ch], before[ch],
							  time->changed_ns[ch], ns);
		time->changed_ns[ch] = ns;
	}
}
