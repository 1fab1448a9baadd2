/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* The SPI controller both simulators present, a word's bytes on the wire, and the clock edge between host and chip. */
#ifndef SIMCHIP_CONTROLLER_H
#define SIMCHIP_CONTROLLER_H

#include "simchip_shim.h"

SIMCHIP_BEGIN_DECLS

/*
 * What both simulators' controllers offer, in the kernel's terms: the four
 * clock modes only (no LSB first, 3-wire, active-high select, loop, ...),
 * words of 8, 16, 24 and 32 bits (SPI_BPW_MASK(n) is bit n - 1), any speed
 * from 10 kHz up (a slower transfer is refused, as by a controller whose
 * clock divider goes no lower); each device starts at 500 kHz and 8 bits
 * per word.
 */
#define SIMCHIP_CTLR_MODE_BITS 0x3U		/* SPI_CPHA | SPI_CPOL */
#define SIMCHIP_CTLR_BPW_MASK 0x80808080U	/* 8, 16, 24, 32 */
#define SIMCHIP_CTLR_MIN_SPEED_HZ 10000U
#define SIMCHIP_CTLR_MAX_SPEED_HZ 0xFFFFFFFFU
#define SIMCHIP_DEVICE_SPEED_HZ 500000U
#define SIMCHIP_DEVICE_BITS 8U

/* Whether the controller clocks words of `bits` bits. */
int simchip_ctlr_bits_ok(uint32_t bits);

/*
 * The wire clock both simulators keep. A transfer of `len` bytes of words
 * of `bits` bits takes its whole words times `bits` clocks at `speed_hz`
 * (a 24-bit word is 4 bytes in memory but 24 clocks on the wire; a
 * trailing part word is not clocked), with `word_delay_ns` between two of
 * its words (spidev's word_delay_usecs; the controller inserts it). In ns,
 * rounded up; 0 at a speed of 0.
 */
uint64_t simchip_wire_ns(uint32_t len, uint32_t bits, uint32_t speed_hz,
			 uint32_t word_delay_ns);

/*
 * What the kernel's SPI core waits after a transfer: its delay (spidev's
 * delay_usecs), then, when cs_change deselects the chip before the next
 * transfer of the message, the core's cs_change delay, which spidev never
 * sets and which defaults to 10 us. In ns.
 */
#define SIMCHIP_CS_CHANGE_DELAY_NS 10000U
uint64_t simchip_after_transfer_ns(uint32_t delay_ns, int cs_change_before_next);

/* Bytes one word of `bits` bits takes in memory: 1, 2 or 4. */
static inline uint32_t simchip_word_size(uint32_t bits)
{
	return bits <= 8 ? 1U : bits <= 16 ? 2U : 4U;
}

/*
 * Index in a word's memory of its wire byte `j` (0 goes first): a word is
 * a native integer of 1, 2 or 4 bytes whose low `bits` bits go on the wire,
 * most significant first.
 */
static inline uint32_t simchip_wire_byte(uint32_t bits, uint32_t j)
{
	const uint32_t on_wire = (bits + 7) / 8;
	const uint32_t significance = on_wire - 1 - j;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	return simchip_word_size(bits) - 1 - significance;
#else
	return significance;
#endif
}

/*
 * The board clock, which conversions and settling run on:
 *  - off: there is none; an ADS1158 conversion completes at a frame's first
 *    byte, after the board's set count of frames;
 *  - wire: it moves only by each message's time on the wire
 *    (simchip_wire_ns), its delays (simchip_after_transfer_ns) and
 *    SIMCHIP_WIRE_GAP_NS after each message, for the host's time between
 *    messages: every time is the same on every run and in both simulators;
 *  - real: the host's monotonic clock, each transfer taking at least its
 *    time on the wire.
 * Within a transfer its bytes are spread evenly over its time on the wire.
 */
#define SIMCHIP_CLOCK_OFF 0U
#define SIMCHIP_CLOCK_WIRE 1U
#define SIMCHIP_CLOCK_REAL 2U
#define SIMCHIP_CLOCK_MODES 3U
#define SIMCHIP_WIRE_GAP_NS 10000U

extern const char *const simchip_clock_names[SIMCHIP_CLOCK_MODES];

/*
 * The clock edge. Mode bits as the kernel has them: SPI_CPHA (1), SPI_CPOL
 * (2). A host in mode 0 or 3 samples MISO on the rising SCLK edge and moves
 * MOSI on the falling one; in mode 1 or 2 the other way round. A chip samples
 * DIN on one kind of edge and moves DOUT on the other: the ADS1158 samples on
 * the rising edge (modes 0 and 3), the DAC8554 on the falling edge (modes 1
 * and 2). A host whose sampling edge is the chip's exchanges clean frames.
 * Otherwise each side samples on the edge where the other moves its line, and
 * the model takes the level from before that edge, as a driver's output delay
 * is longer than the sampler's hold time:
 *  - CPHA = 1: the host puts each bit out on the leading edge, where the chip
 *    samples, so the chip takes every bit one clock late; its first is MOSI's
 *    level before the frame, low. The host reads the chip's bits as sent.
 *  - CPHA = 0: the host samples on the leading edge, where the chip (from its
 *    second bit on) puts its next bit out, so the host reads every bit one
 *    clock late and the chip's first bit twice. The chip takes the host's
 *    bits as sent.
 * So the DAC8554, whose MISO is not driven, takes shifted words in mode 3 and
 * clean ones in mode 0; the ADS1158 takes shifted commands in mode 1 and its
 * replies come back shifted in mode 2. The one-clock lag runs on across the
 * bytes and transfers of a frame and starts afresh when chip select falls.
 *
 * A target's mode is SIMCHIP_MODE_SET | the mode bits; without
 * SIMCHIP_MODE_SET every chip sees its own edge, so a caller that does not
 * pass the mode gets clean frames.
 */
#define SIMCHIP_MODE_CPHA 0x1U
#define SIMCHIP_MODE_CPOL 0x2U
#define SIMCHIP_MODE_SET 0x100U
#define SIMCHIP_SKEW_NONE 0U
#define SIMCHIP_SKEW_IN 1U		/* the chip takes each bit one clock late */
#define SIMCHIP_SKEW_OUT 2U		/* the host takes each bit one clock late */
#define SIMCHIP_LINE_NONE 2U		/* no bit on the line yet this frame */

/* How a host in `mode` and a chip sampling on falling edges (or not) meet. */
uint32_t simchip_skew(uint32_t mode, uint32_t chip_samples_falling);

/*
 * A byte taken one clock late: the bit that went before it (`line`; with
 * SIMCHIP_LINE_NONE, the byte's own first bit), then its first seven bits.
 * `line` keeps the byte's last bit for the next one.
 */
uint8_t simchip_late_byte(uint8_t *line, uint8_t byte);

SIMCHIP_END_DECLS

#endif /* SIMCHIP_CONTROLLER_H */
