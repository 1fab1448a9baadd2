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

/*
 * The DAC8554's outputs on the board clock: when each last moved to a new
 * code, and the level it moved from. An output settles in straight line
 * from that level to its code over SIMCHIP_DAC8554_SETTLE_NS, the
 * datasheet's settling time (SLAS431: 10 us to within 0.003% of full
 * scale), a power-down's move to 0 V too.
 */
#define SIMCHIP_DAC8554_SETTLE_NS 10000U

struct simchip_dac8554_time {
	uint64_t changed_ns[4];
	uint16_t from[4];
};

/* Nothing moving: every output at its code. */
void simchip_dac8554_time_reset(struct simchip_dac8554_time *time);

/*
 * The code output `ch` is at, at board time `ns` (settling as above; at a
 * time before its latest move, the level that move started from); with no
 * time given, its code.
 */
uint16_t simchip_dac8554_level(const struct simchip_dac8554 *dac,
			       const struct simchip_dac8554_time *time,
			       uint32_t ch, uint64_t ns);

/*
 * The outputs were `before` until board time `ns` and are dac->output
 * from then: each that changed starts settling from the level it had.
 */
void simchip_dac8554_moved(const struct simchip_dac8554 *dac,
			   struct simchip_dac8554_time *time,
			   const uint16_t before[4], uint64_t ns);

struct simchip_wiring {
	const struct simchip_dac8554 *dac;
	const struct simchip_dac8554_time *dac_time;	/* NULL: outputs at their codes */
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
