/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* The DAC8554: its input word, input buffers, DAC registers and power-down modes. */
#ifndef SIMCHIP_DAC8554_H
#define SIMCHIP_DAC8554_H

#include "simchip_shim.h"

SIMCHIP_BEGIN_DECLS

struct simchip_trace;

#define SIMCHIP_DAC8554_CHANNELS 4U

/*
 * Each channel's pair of registers, the input buffer and the DAC register
 * behind it, by the channel select DB18 DB17 that addresses them (SLAS431);
 * simchip_dac8554_registers gives their reset value and writable bits.
 */
struct simchip_dac8554_reg {
	uint8_t address;		/* DB18 DB17 */
	uint16_t reset;
	uint16_t writable;
	const char *name;		/* the channel's letter */
	const char *section;		/* where SLAS431 describes it */
};

extern const struct simchip_dac8554_reg
	simchip_dac8554_registers[SIMCHIP_DAC8554_CHANNELS];

/*
 * Power-down modes: PD1 (DB15) and PD2 (DB14) of a word with PD0 (DB16) set
 * (SLAS431, power-down modes; the pin-compatible DAC8565 prints the same
 * table): 01 pulls the output to ground through 1 kOhm, 10 through 100 kOhm,
 * 11 leaves it high-impedance. 00 is not in the table; the model takes it as
 * high-impedance, the output stage being off and neither resistor named.
 */
#define SIMCHIP_DAC8554_PD_1K 1U
#define SIMCHIP_DAC8554_PD_100K 2U
#define SIMCHIP_DAC8554_PD_HIZ 3U

/* The layout is the board file's: fields are only ever added at the end. */
struct simchip_dac8554 {
	uint16_t buffer[4];		/* input buffers A..D: their words' data bits */
	uint16_t output[4];		/* code each output pin is at; 0 when powered down */
	uint8_t powered_down[4];	/* 1: the DAC register holds a power-down word */
	uint32_t words;			/* input words received */
	uint32_t shift;			/* input shift register */
	uint8_t shifted;		/* bits clocked in since SYNC fell */
	uint8_t selected;		/* SYNC low */
	uint8_t line;			/* last DIN bit (see controller.h, the clock edge) */
	uint8_t buffer_pd[4];		/* PD0 of the word in each input buffer */
	uint8_t power_mode[4];		/* SIMCHIP_DAC8554_PD_* of a powered-down output */
};

/* Fields of the 24-bit input word, bit 23 first on the wire. */
static inline uint8_t simchip_dac8554_word_address(uint32_t word)
{
	return (uint8_t)((word >> 22) & 3U);	/* A1 A0 */
}

static inline uint8_t simchip_dac8554_word_load(uint32_t word)
{
	return (uint8_t)((word >> 20) & 3U);	/* LD1 LD0 */
}

static inline uint8_t simchip_dac8554_word_channel(uint32_t word)
{
	return (uint8_t)((word >> 17) & 3U);	/* DB18 DB17: 0..3 = A..D */
}

static inline uint8_t simchip_dac8554_word_power_down(uint32_t word)
{
	return (uint8_t)((word >> 16) & 1U);	/* PD0 */
}

static inline uint16_t simchip_dac8554_word_data(uint32_t word)
{
	return (uint16_t)(word & 0xFFFFU);	/* or PD1 PD2 in DB15 DB14 */
}

/* Power-on state: every register at its reset value, SYNC high. */
void simchip_dac8554_reset(struct simchip_dac8554 *dac);

/*
 * One input word into the chip, as the control matrix of SLAS431 gives it;
 * this chip's address pins A1 A0 are low, and a word for another address is
 * left alone unless it is a broadcast:
 *   LD1 LD0 = 00  the buffer of the channel DB18 DB17 name takes the word;
 *             01  that buffer, then its DAC register;
 *             10  that buffer, then all four DAC registers from their buffers;
 *             11  broadcast to every DAC8554 on the bus whatever A1 A0 say:
 *                 with DB18 = 0 each DAC register takes its own buffer (the
 *                 word's data are not used), with DB18 = 1 all four buffers
 *                 and DAC registers take the word.
 * A power-down word (PD0 set) is data like any other through all of them.
 */
void simchip_dac8554_write(struct simchip_dac8554 *dac, uint32_t word);

/*
 * Whether output `ch` drives its pin: at its code, or at 0 V through the
 * 1 kOhm or 100 kOhm of its power-down mode. A high-impedance output leaves
 * its wire to whatever else is on it.
 */
int simchip_dac8554_drives(const struct simchip_dac8554 *dac, uint32_t ch);

/* A power-down mode (PD1 PD2) in words, "1k", "100k" or "hi-z"; 00 is taken as hi-z. */
const char *simchip_dac8554_pd_name(uint32_t pd);

/*
 * Output `ch`'s power state as --show and the module's dac/power_a..d name
 * it: "on", or the power-down mode its DAC register holds, "1k", "100k" or
 * "hi-z".
 */
const char *simchip_dac8554_power_name(const struct simchip_dac8554 *dac,
				       uint32_t ch);

/*
 * SYNC, the chip select: falling starts a frame, rising ends it; a frame
 * ended before its 24th bit is aborted. The same level again changes
 * nothing.
 */
void simchip_dac8554_select(struct simchip_dac8554 *dac, int selected);

/*
 * A byte clocked in with SYNC low: on the 24th falling edge the input word
 * takes effect, and goes to `trace` when there is one (may be NULL); later
 * clocks of the frame are ignored. MISO reads zero.
 */
uint8_t simchip_dac8554_clock(struct simchip_dac8554 *dac, uint8_t in,
			      const struct simchip_trace *trace);

/*
 * One whole frame of bytes: the first three bytes form the input word; a
 * shorter frame changes nothing and bytes after the third are ignored.
 * MISO reads zeros. tx and rx may be the same buffer.
 */
void simchip_dac8554_exchange(struct simchip_dac8554 *dac,
			      const uint8_t *tx, uint32_t tx_len,
			      uint8_t *rx, uint32_t rx_len);

/*
 * Whether a stored state (a board file, a state set from outside) is one
 * the chip can be in: NULL when it is, else what is wrong with it.
 */
const char *simchip_dac8554_invalid(const struct simchip_dac8554 *dac);

/*
 * Makes a stored state valid, keeping all that is: a power-down flag or a
 * frame state out of range is brought back (the frame ended); buffers and
 * DAC registers stay.
 */
void simchip_dac8554_repair(struct simchip_dac8554 *dac);

SIMCHIP_END_DECLS

#endif /* SIMCHIP_DAC8554_H */
