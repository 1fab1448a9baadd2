/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* The frame dispatch: what sits on a chip select, and its select, clock and transfer. */
#ifndef SIMCHIP_BUS_H
#define SIMCHIP_BUS_H

#include "simchip_shim.h"

SIMCHIP_BEGIN_DECLS

struct simchip_ads1158;
struct simchip_ads1158_time;
struct simchip_dac8554_time;
struct simchip_dac8554;
struct simchip_trace;
struct simchip_wiring;

/*
 * A chip sees what its pins see: chip select going low starts a frame,
 * bytes are clocked in (MSB first) while it is low, and chip select going
 * high ends the frame, however many transfers of a message it spans. The
 * word layer here turns a transfer's memory buffers into wire bytes. Every
 * function accepts any state a caller may hand it (a state file, a sysfs
 * write) without dividing by zero or indexing out of range.
 */

/* What sits on a chip select. */
#define SIMCHIP_NONE 0U		/* nothing: MISO pulled low */
#define SIMCHIP_DAC8554 1U
#define SIMCHIP_ADS1158 2U
#define SIMCHIP_ONES 3U		/* nothing: MISO floating high */
#define SIMCHIP_LOOPBACK 4U	/* MOSI wired to MISO */

struct simchip_target {
	uint32_t kind;
	struct simchip_dac8554 *dac;
	struct simchip_ads1158 *adc;
	const struct simchip_wiring *wiring;	/* for the ADS1158; may be NULL */
	uint32_t mode;	/* SIMCHIP_MODE_SET | SPI mode bits; 0: the chip's own edge */
	const struct simchip_trace *trace;	/* NULL: no trace */
	struct simchip_ads1158_time *adc_time;	/* the ADS1158 on the board clock; NULL: off it */
	struct simchip_dac8554_time *dac_time;	/* the DAC8554's outputs on it; NULL: off it */
	/*
	 * The whole transfer on the board clock, for a call that clocks part
	 * of it: where its first clock starts, its time on the wire (its bytes
	 * spread evenly over it), its length, and where in it the call's bytes
	 * start (a whole number of words).
	 */
	uint64_t start_ns;
	uint64_t wire_ns;
	uint32_t whole_len;
	uint32_t at;
};

/*
 * Chip select of the target: 1 selects (low), 0 deselects (high). CS rising
 * in the middle of a word or before a command's data goes to the trace.
 */
void simchip_select(const struct simchip_target *t, int selected);

/*
 * One transfer (or part of one, see start_ns) of `len` bytes of words of `bits` bits (8, 16, 24 or 32)
 * with the target selected, in the target's SPI mode (see controller.h,
 * the clock edge: the DAC8554 samples on the falling edge, the ADS1158 on
 * the rising one): each word of tx goes on the wire MSB first, and what the
 * chip clocks back fills the same word of rx (bits that are not on the wire
 * read zero). A trailing part word is not clocked and reads zero. tx and rx
 * may be the same buffer; a NULL tx sends zeros, a NULL rx drops what the
 * chip sends back.
 */
void simchip_transfer(const struct simchip_target *t, const uint8_t *tx,
		      uint8_t *rx, uint32_t len, uint32_t bits);

SIMCHIP_END_DECLS

#endif /* SIMCHIP_BUS_H */
