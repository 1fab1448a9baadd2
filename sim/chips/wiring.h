/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* The board's wiring between the chips: DAC8554 outputs driving ADS1158 inputs. */
#ifndef SIMCHIP_WIRING_H
#define SIMCHIP_WIRING_H

#include "simchip_shim.h"

SIMCHIP_BEGIN_DECLS

struct simchip_dac8554;
struct simchip_signal;

/*
 * What the DAC8554 drives into the ADS1158, per ADC input: source[n] is the
 * letter of the DAC output ('A'..'D') wired to AINn, or SIMCHIP_UNWIRED.
 * One output may drive several inputs; an input is driven by one output at
 * most. All zero, nothing is wired; any other value counts as unwired.
 */
#define SIMCHIP_UNWIRED 0U

struct simchip_wiring {
	const struct simchip_dac8554 *dac;
	uint8_t source[16];
	/*
	 * A signal on each input (waveform.h), sampled at each conversion's
	 * completion on the board clock; an input whose signal is a constant
	 * without noise reads its own value. NULL: every input its value.
	 */
	const struct simchip_signal *signals;
};

/*
 * ADC input counts of a DAC output code on the board's wiring: the output
 * (0..5.02 V) read by the ADS1158 at 710.5 counts per volt, rounded:
 * (code * 356671 + 3276800) / 6553600, done in 32-bit steps.
 */
int16_t simchip_wire_counts(uint16_t code);

/* The DAC output (0..3 for A..D) wired to input `input`, or -1 for none. */
int simchip_wire_output(const uint8_t source[16], uint32_t input);

/* Whether any input is wired. */
int simchip_wired(const uint8_t source[16]);

SIMCHIP_END_DECLS

#endif /* SIMCHIP_WIRING_H */
