/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* The decoded trace: what a chip understood of the bits it was clocked, one line per event. */
#ifndef SIMCHIP_TRACE_H
#define SIMCHIP_TRACE_H

#include "simchip_shim.h"

SIMCHIP_BEGIN_DECLS

struct simchip_ads1158;
struct simchip_dac8554;

/*
 * Both simulators can tell, one line per event, what a chip made of the
 * bits it was clocked: each input word of the DAC8554, each command and
 * register byte of the ADS1158, as the chip took them (in a wrong SPI mode,
 * the shifted bits). The text is the same in both; spidev-sim(1) and
 * spidev_sim(4) give its grammar. A line goes to `line` the moment its word
 * or command completes, without line end, at most SIMCHIP_TRACE_LINE_MAX
 * bytes; `line` must not sleep (the module calls it under a spinlock). With
 * no sink nothing is formatted: the chips test for a sink, and the lines are
 * made here, out of the frame logic's way.
 */
#define SIMCHIP_TRACE_LINE_MAX 80U

struct simchip_trace {
	void (*line)(void *ctx, const char *text, uint32_t len);
	void *ctx;
	int times;	/* tell conversions with their board-clock times */
};

/* A line being written. */
struct simchip_text {
	char text[SIMCHIP_TRACE_LINE_MAX];
	uint32_t len;
};

/* Appends s, as far as the line has room. */
void simchip_text_put(struct simchip_text *t, const char *s);

/* Appends v as "0x" and `digits` (at most 8) upper-case hex digits. */
void simchip_text_hex(struct simchip_text *t, uint32_t v, uint32_t digits);

/*
 * An ADS1158 channel ID by name: DIFF0..DIFF7, AIN0..AIN15, OFFSET, VCC,
 * TEMP, GAIN, REF; the IDs the chip does not use (19h, 1Eh, 1Fh) in hex.
 */
void simchip_text_ads1158_channel(struct simchip_text *t, uint32_t id);

/* An ADS1158 register by name, CONFIG0..ID; the addresses past ID in hex. */
void simchip_text_ads1158_register(struct simchip_text *t, uint32_t reg);

/*
 * ADS1158 channel data as the chip sends them: the channel the status byte
 * names, its flags NEW, OVF and SUPPLY as set, then the 16-bit code ("AIN4
 * NEW 0x1BC1"); without the code, "(status only)".
 */
void simchip_text_ads1158_data(struct simchip_text *t, uint8_t status,
			       int16_t result, int with_code);

/* A DAC8554 input word, as the chip takes it on its 24th clock. */
void simchip_trace_dac8554_word(const struct simchip_trace *trace, uint32_t word);

/* SYNC rising in the middle of a word: "DAC frame ended after 16 bits: ignored". */
void simchip_trace_dac8554_frame_end(const struct simchip_trace *trace,
				     const struct simchip_dac8554 *dac);

/* "ADS " and the rest of a line. */
void simchip_trace_ads1158(const struct simchip_trace *trace, const char *what);

/* "ADS 0xE0" (the command byte `in`) and the rest of a line. */
void simchip_trace_ads1158_byte(const struct simchip_trace *trace, uint8_t in,
				const char *what);

/* The channel data a register-format read command is about to send. */
void simchip_trace_ads1158_read_command(const struct simchip_trace *trace,
					const struct simchip_ads1158 *adc);

/* A register byte read (`command` 010) or written (011). */
void simchip_trace_ads1158_register(const struct simchip_trace *trace,
				    uint32_t command, uint32_t reg, uint8_t value);

/* A read direct's data as the chip is about to send them. */
void simchip_trace_ads1158_direct(const struct simchip_trace *trace,
				  const struct simchip_ads1158 *adc);

/*
 * A conversion on the board clock, when the sink asks for times: its start
 * ("ADS 1250 ns: converting AIN3", "... converting MUXSCH" in fixed-channel
 * mode) or its completion ("ADS 43375 ns: converted AIN3 NEW 0x1BC1").
 */
void simchip_trace_ads1158_conversion(const struct simchip_trace *trace,
				      const struct simchip_ads1158 *adc,
				      uint64_t ns, int done);

/* Anything else the board clock brings about: "ADS 43375 ns: " and `what`. */
void simchip_trace_ads1158_at(const struct simchip_trace *trace,
			      uint64_t ns, const char *what);

/* CS rising before a command's data: "ADS RREG CONFIG0: CS rose before the data". */
void simchip_trace_ads1158_frame_end(const struct simchip_trace *trace,
				     const struct simchip_ads1158 *adc);

SIMCHIP_END_DECLS

#endif /* SIMCHIP_TRACE_H */
