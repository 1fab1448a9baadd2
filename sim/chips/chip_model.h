/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * Frame logic of the DAC8554 and ADS1158 models and the SPI controller both
 * simulators present, shared by the user-space simulator (compiled as C++)
 * and the spidev_sim kernel module (compiled as C). Plain data and pure
 * functions: no allocation, no floating point, no library calls.
 *
 * A chip sees what its pins see: chip select going low starts a frame,
 * bytes are clocked in (MSB first) while it is low, and chip select going
 * high ends the frame, however many transfers of a message it spans. The
 * word layer below turns a transfer's memory buffers into wire bytes.
 * Every function accepts any state a caller may hand it (a state file, a
 * sysfs write) without dividing by zero or indexing out of range.
 */
#ifndef SIMCHIP_CHIP_MODEL_H
#define SIMCHIP_CHIP_MODEL_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stdint.h>
#endif

/* --- The SPI controller ------------------------------------------------ */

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
static inline int simchip_ctlr_bits_ok(uint32_t bits)
{
	return bits >= 1 && bits <= 32 &&
	       (SIMCHIP_CTLR_BPW_MASK >> (bits - 1) & 1U) != 0;
}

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
static inline uint32_t simchip_skew(uint32_t mode, uint32_t chip_samples_falling)
{
	const uint32_t host_samples_falling = (mode ^ mode >> 1) & 1U;

	if (!(mode & SIMCHIP_MODE_SET) ||
	    host_samples_falling == (chip_samples_falling & 1U))
		return SIMCHIP_SKEW_NONE;
	return (mode & SIMCHIP_MODE_CPHA) ? SIMCHIP_SKEW_IN : SIMCHIP_SKEW_OUT;
}

/*
 * A byte taken one clock late: the bit that went before it (`line`; with
 * SIMCHIP_LINE_NONE, the byte's own first bit), then its first seven bits.
 * `line` keeps the byte's last bit for the next one.
 */
static inline uint8_t simchip_late_byte(uint8_t *line, uint8_t byte)
{
	const uint32_t before = *line < SIMCHIP_LINE_NONE ? *line : (uint32_t)byte >> 7;

	*line = (uint8_t)(byte & 1U);
	return (uint8_t)(before << 7 | (uint32_t)byte >> 1);
}

/* --- Trace: what a chip understood, in words --------------------------- */

/*
 * Both simulators can tell, one line per event, what a chip made of the
 * bits it was clocked: each input word of the DAC8554, each command and
 * register byte of the ADS1158, as the chip took them (in a wrong SPI mode,
 * the shifted bits). The text is the same in both; spidev-sim(1) and
 * spidev_sim(4) give its grammar. A line goes to `line` the moment its word
 * or command completes, without line end, at most SIMCHIP_TRACE_LINE_MAX
 * bytes; `line` must not sleep (the module calls it under a spinlock). With
 * no sink nothing is formatted.
 */
#define SIMCHIP_TRACE_LINE_MAX 80U

/*
 * The functions that make the lines are kept out of the frame logic they
 * are called from, so a transfer without a sink runs the code it ran
 * before: one test of the sink where a word or command completes.
 */
#ifdef __KERNEL__
/*
 * The kernel's own __cold: where functions must stay aligned (arm64's
 * ftrace call ops want each function on 8 bytes, and gcc does not align cold
 * ones), it is empty, so a module loads.
 */
#define SIMCHIP_TRACE_FN static __maybe_unused noinline __cold
#else
#define SIMCHIP_TRACE_FN static __attribute__((__unused__, __noinline__, __cold__))
#endif

struct simchip_trace {
	void (*line)(void *ctx, const char *text, uint32_t len);
	void *ctx;
};

/* A line being written. */
struct simchip_text {
	char text[SIMCHIP_TRACE_LINE_MAX];
	uint32_t len;
};

static inline void simchip_text_put(struct simchip_text *t, const char *s)
{
	while (*s && t->len < SIMCHIP_TRACE_LINE_MAX)
		t->text[t->len++] = *s++;
}

/* v as "0x" and `digits` upper-case hex digits. */
static inline void simchip_text_hex(struct simchip_text *t, uint32_t v,
				    uint32_t digits)
{
	static const char hex[] = "0123456789ABCDEF";
	char s[11];
	uint32_t i;

	if (digits > 8)
		digits = 8;
	s[0] = '0';
	s[1] = 'x';
	for (i = 0; i < digits; ++i)
		s[2 + i] = hex[v >> (4 * (digits - 1 - i)) & 15U];
	s[2 + digits] = '\0';
	simchip_text_put(t, s);
}

/* v (0..99) in decimal. */
static inline void simchip_text_dec(struct simchip_text *t, uint32_t v)
{
	char s[3] = { 0, 0, 0 };

	s[0] = (char)('0' + (v / 10) % 10);
	s[1] = (char)('0' + v % 10);
	simchip_text_put(t, v >= 10 ? s : s + 1);
}

static inline void simchip_trace_emit(const struct simchip_trace *trace,
				      const struct simchip_text *t)
{
	trace->line(trace->ctx, t->text, t->len);
}

/* --- DAC8554 ---------------------------------------------------------- */

#define SIMCHIP_DAC_CHANNELS 4U

/*
 * Power-down modes: PD1 (DB15) and PD2 (DB14) of a word with PD0 (DB16) set
 * (SLAS431, power-down modes; the pin-compatible DAC8565 prints the same
 * table): 01 pulls the output to ground through 1 kOhm, 10 through 100 kOhm,
 * 11 leaves it high-impedance. 00 is not in the table; the model takes it as
 * high-impedance, the output stage being off and neither resistor named.
 */
#define SIMCHIP_DAC_PD_1K 1U
#define SIMCHIP_DAC_PD_100K 2U
#define SIMCHIP_DAC_PD_HIZ 3U

struct simchip_dac8554 {
	uint16_t buffer[4];		/* input buffers A..D: their words' data bits */
	uint16_t output[4];		/* code each output pin is at; 0 when powered down */
	uint8_t powered_down[4];	/* 1: the DAC register holds a power-down word */
	uint32_t words;			/* input words received */
	uint32_t shift;			/* input shift register */
	uint8_t shifted;		/* bits clocked in since SYNC fell */
	uint8_t selected;		/* SYNC low */
	uint8_t line;			/* last DIN bit (see "The clock edge") */
	uint8_t buffer_pd[4];		/* PD0 of the word in each input buffer */
	uint8_t power_mode[4];		/* SIMCHIP_DAC_PD_* of a powered-down output */
};

/* Fields of the 24-bit input word, bit 23 first on the wire. */
static inline uint8_t simchip_dac_word_address(uint32_t word)
{
	return (uint8_t)((word >> 22) & 3U);	/* A1 A0 */
}

static inline uint8_t simchip_dac_word_load(uint32_t word)
{
	return (uint8_t)((word >> 20) & 3U);	/* LD1 LD0 */
}

static inline uint8_t simchip_dac_word_channel(uint32_t word)
{
	return (uint8_t)((word >> 17) & 3U);	/* DB18 DB17: 0..3 = A..D */
}

static inline uint8_t simchip_dac_word_power_down(uint32_t word)
{
	return (uint8_t)((word >> 16) & 1U);	/* PD0 */
}

static inline uint16_t simchip_dac_word_data(uint32_t word)
{
	return (uint16_t)(word & 0xFFFFU);	/* or PD1 PD2 in DB15 DB14 */
}

/* The input buffer of channel `ch` takes the word: its data bits and PD0. */
static inline void simchip_dac_store(struct simchip_dac8554 *dac,
				     uint32_t ch, uint32_t word)
{
	dac->buffer[ch & 3U] = simchip_dac_word_data(word);
	dac->buffer_pd[ch & 3U] = simchip_dac_word_power_down(word);
}

/*
 * The DAC register of channel `ch` takes its buffer: a data word puts the
 * output at its code; a power-down word turns the output off in the mode
 * its PD1 PD2 give, until a data word is loaded again.
 */
static inline void simchip_dac_load(struct simchip_dac8554 *dac, uint32_t ch)
{
	uint8_t mode;

	ch &= 3U;
	if (dac->buffer_pd[ch] & 1U) {
		mode = (uint8_t)(dac->buffer[ch] >> 14 & 3U);
		dac->powered_down[ch] = 1;
		dac->power_mode[ch] = mode ? mode : (uint8_t)SIMCHIP_DAC_PD_HIZ;
		dac->output[ch] = 0;
	} else {
		dac->powered_down[ch] = 0;
		dac->power_mode[ch] = 0;
		dac->output[ch] = dac->buffer[ch];
	}
}

static inline void simchip_dac_load_all(struct simchip_dac8554 *dac)
{
	uint32_t ch;

	for (ch = 0; ch < SIMCHIP_DAC_CHANNELS; ++ch)
		simchip_dac_load(dac, ch);
}

/*
 * Whether output `ch` drives its pin: at its code, or at 0 V through the
 * 1 kOhm or 100 kOhm of its power-down mode. A high-impedance output leaves
 * its wire to whatever else is on it.
 */
static inline int simchip_dac_drives(const struct simchip_dac8554 *dac,
				     uint32_t ch)
{
	const uint32_t mode = dac->power_mode[ch & 3U] & 3U;

	return !dac->powered_down[ch & 3U] ||
	       mode == SIMCHIP_DAC_PD_1K || mode == SIMCHIP_DAC_PD_100K;
}

/* A power-down mode (PD1 PD2) in words; 00 is taken as hi-z. */
static inline const char *simchip_dac_pd_name(uint32_t pd)
{
	switch (pd & 3U) {
	case SIMCHIP_DAC_PD_1K:
		return "1k";
	case SIMCHIP_DAC_PD_100K:
		return "100k";
	default:
		return "hi-z";
	}
}

/*
 * Output `ch`'s power state as --show and the module's dac/power_a..d name
 * it: "on", or the power-down mode its DAC register holds, "1k", "100k" or
 * "hi-z".
 */
static inline const char *simchip_dac_power_name(const struct simchip_dac8554 *dac,
						  uint32_t ch)
{
	if (!dac->powered_down[ch & 3U])
		return "on";
	return simchip_dac_pd_name(dac->power_mode[ch & 3U]);
}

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
static inline void simchip_dac_write(struct simchip_dac8554 *dac, uint32_t word)
{
	const uint32_t channel = simchip_dac_word_channel(word);
	uint32_t ch;

	++dac->words;
	switch (simchip_dac_word_load(word)) {
	case 0:
		if (simchip_dac_word_address(word) == 0)
			simchip_dac_store(dac, channel, word);
		break;
	case 1:
		if (simchip_dac_word_address(word) == 0) {
			simchip_dac_store(dac, channel, word);
			simchip_dac_load(dac, channel);
		}
		break;
	case 2:
		if (simchip_dac_word_address(word) == 0) {
			simchip_dac_store(dac, channel, word);
			simchip_dac_load_all(dac);
		}
		break;
	default:
		if (word >> 18 & 1U)
			for (ch = 0; ch < SIMCHIP_DAC_CHANNELS; ++ch)
				simchip_dac_store(dac, ch, word);
		simchip_dac_load_all(dac);
		break;
	}
}

/*
 * SYNC, the chip select: falling starts a frame, rising ends it; a frame
 * ended before its 24th bit is aborted. The same level again changes
 * nothing.
 */
static inline void simchip_dac_select(struct simchip_dac8554 *dac, int selected)
{
	if (selected && !dac->selected) {
		dac->shift = 0;
		dac->shifted = 0;
		dac->line = 0;
	}
	dac->selected = selected ? 1 : 0;
}

/*
 * An input word as the trace tells it (see simchip_dac_write):
 *   DAC B <- 0x8000, update B          LD 01
 *   DAC B <- 0x8000, buffer only       LD 00
 *   DAC B <- 0x8000, update all        LD 10
 *   DAC all <- 0x8000, update all      LD 11, DB18 set (broadcast data)
 *   DAC update all from buffers        LD 11, DB18 clear (broadcast)
 * with "power-down 1k", "power-down 100k" or "power-down hi-z" for the
 * data of a word with PD0 set, and ", address N: ignored" after a word for
 * another address (1..3) that is no broadcast.
 */
static inline void simchip_dac_describe(struct simchip_text *t, uint32_t word)
{
	const char channel[2] = { (char)('A' + simchip_dac_word_channel(word)), '\0' };
	const uint32_t load = simchip_dac_word_load(word);
	const uint32_t address = simchip_dac_word_address(word);

	if (load == 3 && !(word >> 18 & 1U)) {
		simchip_text_put(t, "DAC update all from buffers");
		return;
	}
	simchip_text_put(t, "DAC ");
	simchip_text_put(t, load == 3 ? "all" : channel);
	simchip_text_put(t, " <- ");
	if (simchip_dac_word_power_down(word)) {
		simchip_text_put(t, "power-down ");
		simchip_text_put(t, simchip_dac_pd_name(word >> 14));
	} else {
		simchip_text_hex(t, simchip_dac_word_data(word), 4);
	}
	simchip_text_put(t, load == 0 ? ", buffer only" :
			 load == 1 ? ", update " : ", update all");
	if (load == 1)
		simchip_text_put(t, channel);
	if (load != 3 && address != 0) {
		simchip_text_put(t, ", address ");
		simchip_text_dec(t, address);
		simchip_text_put(t, ": ignored");
	}
}

SIMCHIP_TRACE_FN void simchip_trace_dac_word(const struct simchip_trace *trace,
					     uint32_t word)
{
	struct simchip_text t;

	t.len = 0;
	simchip_dac_describe(&t, word);
	simchip_trace_emit(trace, &t);
}

/*
 * A byte clocked in with SYNC low: on the 24th falling edge the input word
 * takes effect, and goes to `trace` when there is one; later clocks of the
 * frame are ignored. MISO reads zero.
 */
static inline uint8_t simchip_dac_clock_traced(struct simchip_dac8554 *dac,
					       uint8_t in,
					       const struct simchip_trace *trace)
{
	if (!dac->selected || dac->shifted >= 24)
		return 0;
	dac->shift = (dac->shift << 8 | in) & 0xFFFFFFU;
	dac->shifted = (uint8_t)(dac->shifted + 8);
	if (dac->shifted != 24)
		return 0;
	if (trace)
		simchip_trace_dac_word(trace, dac->shift);
	simchip_dac_write(dac, dac->shift);
	return 0;
}

static inline uint8_t simchip_dac_clock(struct simchip_dac8554 *dac, uint8_t in)
{
	return simchip_dac_clock_traced(dac, in, (const struct simchip_trace *)0);
}

/*
 * One whole frame of bytes: the first three bytes form the input word; a
 * shorter frame changes nothing and bytes after the third are ignored.
 * MISO reads zeros. tx and rx may be the same buffer.
 */
static inline void simchip_dac_exchange(struct simchip_dac8554 *dac,
					const uint8_t *tx, uint32_t tx_len,
					uint8_t *rx, uint32_t rx_len)
{
	uint32_t i;

	simchip_dac_select(dac, 1);
	for (i = 0; i < tx_len || i < rx_len; ++i) {
		const uint8_t out = simchip_dac_clock(dac, i < tx_len ? tx[i] : 0);

		if (i < rx_len)
			rx[i] = out;
	}
	simchip_dac_select(dac, 0);
}

/* --- ADS1158 ---------------------------------------------------------- */

#define SIMCHIP_ADC_INPUTS 16U
#define SIMCHIP_ADC_IDS 32U		/* channel IDs 0x00..0x1F */
#define SIMCHIP_ADC_FIRST_SINGLE_ENDED_ID 0x08U

/*
 * Channel IDs, as the status byte's CHID gives them (SBAS429, status byte):
 * 00h..07h the differential pairs DIFF0 = AIN0 - AIN1 .. DIFF7 = AIN14 -
 * AIN15, 08h..17h AIN0..AIN15 against AINCOM, then the internal readings
 * 18h OFFSET, 1Ah VCC, 1Bh TEMP, 1Ch GAIN, 1Dh REF; 19h, 1Eh and 1Fh are
 * not used by the chip. The auto-scan converts the channels it is given in
 * this order, lowest ID first.
 */
#define SIMCHIP_ADS_ID_OFFSET 0x18U
#define SIMCHIP_ADS_ID_VCC 0x1AU
#define SIMCHIP_ADS_ID_TEMP 0x1BU
#define SIMCHIP_ADS_ID_GAIN 0x1CU
#define SIMCHIP_ADS_ID_REF 0x1DU

/*
 * Command byte (SBAS429 / SBAS297, command byte): C2 C1 C0 in bits 7..5,
 * MUL in bit 4, the register address A3..A0 in bits 3..0.
 */
#define SIMCHIP_ADS_CMD_READ_DIRECT 0U		/* 000 and 111: no command */
#define SIMCHIP_ADS_CMD_READ 1U			/* channel data, register format */
#define SIMCHIP_ADS_CMD_REG_READ 2U
#define SIMCHIP_ADS_CMD_REG_WRITE 3U
#define SIMCHIP_ADS_CMD_PULSE 4U
#define SIMCHIP_ADS_CMD_RESET 6U
#define SIMCHIP_ADS_CMD_READ_DIRECT_TOO 7U
#define SIMCHIP_ADS_MUL 0x10U
#define SIMCHIP_ADS_PULSE_CONVERT 0x80U
#define SIMCHIP_ADS_READ_REGISTER_FORMAT 0x30U	/* 001, MUL set */

/* Status byte: NEW, OVF, SUPPLY, CHID4..CHID0. */
#define SIMCHIP_ADS_STATUS_NEW 0x80U
#define SIMCHIP_ADS_STATUS_OVF 0x40U
#define SIMCHIP_ADS_STATUS_SUPPLY 0x20U
#define SIMCHIP_ADS_STATUS_ID 0x1FU

/*
 * Registers (SBAS429 register map), address: reset value, bits.
 *   00h CONFIG0 0Ah  0 SPIRST MUXMOD BYPAS CLKENB CHOP STAT 0
 *   01h CONFIG1 83h  IDLMOD DLY2 DLY1 DLY0 SBCS1 SBCS0 DRATE1 DRATE0
 *   02h MUXSCH  00h  AINP3..AINP0 AINN3..AINN0 (fixed-channel mode)
 *   03h MUXDIF  00h  DIFF7..DIFF0
 *   04h MUXSG0  FFh  AIN7..AIN0
 *   05h MUXSG1  FFh  AIN15..AIN8
 *   06h SYSRED  00h  0 0 REF GAIN TEMP VCC 0 OFFSET
 *   07h GPIOC   FFh  CIO7..CIO0, 1 = input
 *   08h GPIOD   00h  DIO7..DIO0
 *   09h ID      9Bh  read-only
 * The bits shown as 0 read 0 whatever is written. The ADS1158 reads 9Bh in
 * its ID register, the ADS1258 8Bh; TI notes that the code may change
 * between silicon revisions, so a driver had better not insist on it.
 */
#define SIMCHIP_ADS_CONFIG0 0x0U
#define SIMCHIP_ADS_CONFIG1 0x1U
#define SIMCHIP_ADS_MUXSCH 0x2U
#define SIMCHIP_ADS_MUXDIF 0x3U
#define SIMCHIP_ADS_MUXSG0 0x4U
#define SIMCHIP_ADS_MUXSG1 0x5U
#define SIMCHIP_ADS_SYSRED 0x6U
#define SIMCHIP_ADS_GPIOC 0x7U
#define SIMCHIP_ADS_GPIOD 0x8U
#define SIMCHIP_ADS_ID 0x9U
#define SIMCHIP_ADS_REGISTERS 9U		/* CONFIG0..GPIOD are kept; ID is fixed */
#define SIMCHIP_ADS_ID_CODE 0x9BU
#define SIMCHIP_ADS_CONFIG0_MUXMOD 0x20U	/* 1: fixed-channel mode */
#define SIMCHIP_ADS_CONFIG0_STAT 0x02U		/* 1: read direct sends the status byte */

/*
 * The board around the chip, which sets what the internal readings give:
 * AVDD - AVSS = 5.000 V, VREF = 4.096 V, the die at 25.00 degC. Inputs are
 * kept as the codes they convert to: with VREF = 4.096 V a code is 133.3 uV
 * at the pins (7800h = VREF), so the 7105 codes of +10 V and the 7579 of
 * -10 V at the board's terminals are +0.947 V and -1.011 V at the pins: a
 * front end dividing by about 10.6 and 9.9.
 */
#define SIMCHIP_ADS_SUPPLY_MV 5000U
#define SIMCHIP_ADS_REFERENCE_MV 4096U
#define SIMCHIP_ADS_TEMPERATURE_CC 2500
#define SIMCHIP_ADS_SUPPLY_LOW_MV 4300U		/* below it: SUPPLY, VCC reads 0 */

struct simchip_ads1158 {
	int16_t value[32];		/* code each channel ID's input converts to; AIN0..AIN15 at 08h..17h */
	uint8_t scan[32];		/* channel IDs the auto-scan converts in turn */
	uint8_t scan_length;
	uint8_t scan_position;		/* next entry to convert */
	uint8_t status;			/* of the latest result: NEW, OVF, SUPPLY, channel ID */
	uint8_t command;		/* command byte whose data bytes are being clocked */
	int16_t result;			/* latest result */
	uint16_t supply_mv;		/* board: AVDD - AVSS */
	uint16_t reference_mv;		/* board: VREFP - VREFN */
	int16_t temperature_cc;		/* board: die temperature, 0.01 degC */
	uint8_t regs[9];		/* CONFIG0..GPIOD as written */
	uint8_t address;		/* register the next data byte reads or writes */
	uint8_t direct_read;		/* the latest result went out by a read direct */
	uint8_t line_in;		/* last DIN bit (see "The clock edge") */
	uint8_t line_out;		/* last DOUT bit the host took, or SIMCHIP_LINE_NONE */
	uint32_t wait;			/* frames answered before a conversion completes */
	uint32_t waiting;		/* frames left until the running conversion completes */
	uint8_t converting;
	uint8_t selected;		/* CS low */
	uint8_t phase;			/* of the frame: SIMCHIP_ADS_FRAME_* */
	uint8_t sent;			/* channel data bytes clocked out by the command */
};

/*
 * Where a frame is: no byte yet, command bytes, a command's data bytes (a
 * read direct's run on as zeros until CS rises), or the rest ignored (a
 * read direct's code after other commands: the chip waits for CS to rise).
 */
#define SIMCHIP_ADS_FRAME_IDLE 0U
#define SIMCHIP_ADS_FRAME_COMMAND 1U
#define SIMCHIP_ADS_FRAME_DATA 2U
#define SIMCHIP_ADS_FRAME_IGNORE 3U

static inline uint8_t simchip_adc_reset_value(uint32_t reg)
{
	switch (reg) {
	case SIMCHIP_ADS_CONFIG0:
		return 0x0A;
	case SIMCHIP_ADS_CONFIG1:
		return 0x83;
	case SIMCHIP_ADS_MUXSG0:
	case SIMCHIP_ADS_MUXSG1:
	case SIMCHIP_ADS_GPIOC:
		return 0xFF;
	default:
		return 0;
	}
}

/* The bits of a register a write sets. */
static inline uint8_t simchip_adc_writable(uint32_t reg)
{
	switch (reg) {
	case SIMCHIP_ADS_CONFIG0:
		return 0x7E;
	case SIMCHIP_ADS_SYSRED:
		return 0x3D;
	default:
		return reg < SIMCHIP_ADS_REGISTERS ? 0xFF : 0;
	}
}

/* Scan entries in use: a length beyond the list counts as the whole list. */
static inline uint32_t simchip_adc_scan_length(const struct simchip_ads1158 *adc)
{
	return adc->scan_length < SIMCHIP_ADC_IDS ? adc->scan_length : SIMCHIP_ADC_IDS;
}

/*
 * The channels MUXDIF, MUXSG0, MUXSG1 and SYSRED select for the auto-scan,
 * bit n for channel ID n (SYSRED's bit n is channel ID 18h + n).
 */
static inline uint32_t simchip_adc_selected(const struct simchip_ads1158 *adc)
{
	return (uint32_t)adc->regs[SIMCHIP_ADS_MUXDIF] |
	       (uint32_t)adc->regs[SIMCHIP_ADS_MUXSG0] << 8 |
	       (uint32_t)adc->regs[SIMCHIP_ADS_MUXSG1] << 16 |
	       ((uint32_t)adc->regs[SIMCHIP_ADS_SYSRED] &
		simchip_adc_writable(SIMCHIP_ADS_SYSRED)) << 24;
}

/*
 * The auto-scan list from the selected channels, lowest channel ID first,
 * and its pointer at the top: what a write to any of those registers does.
 * With none selected the list is empty and pulses convert nothing.
 */
static inline void simchip_adc_rescan(struct simchip_ads1158 *adc)
{
	const uint32_t selected = simchip_adc_selected(adc);
	uint32_t length = 0;
	uint32_t id;

	for (id = 0; id < SIMCHIP_ADC_IDS; ++id)
		if (selected >> id & 1U)
			adc->scan[length++] = (uint8_t)id;
	for (id = length; id < SIMCHIP_ADC_IDS; ++id)
		adc->scan[id] = 0;
	adc->scan_length = (uint8_t)length;
	adc->scan_position = 0;
}

/*
 * A register as a register read gives it. GPIOD shows the written level of
 * the pins GPIOC makes outputs; the pins left as inputs are not connected
 * on this board and read low.
 */
static inline uint8_t simchip_adc_register(const struct simchip_ads1158 *adc,
					   uint32_t reg)
{
	if (reg == SIMCHIP_ADS_ID)
		return SIMCHIP_ADS_ID_CODE;
	if (reg >= SIMCHIP_ADS_REGISTERS)
		return 0;
	if (reg == SIMCHIP_ADS_GPIOD)
		return (uint8_t)(adc->regs[reg] & ~adc->regs[SIMCHIP_ADS_GPIOC]);
	return (uint8_t)(adc->regs[reg] & simchip_adc_writable(reg));
}

/* A register write: ID and the addresses past it take nothing. */
static inline void simchip_adc_write_register(struct simchip_ads1158 *adc,
					      uint32_t reg, uint8_t value)
{
	if (reg >= SIMCHIP_ADS_REGISTERS)
		return;
	adc->regs[reg] = (uint8_t)(value & simchip_adc_writable(reg));
	if (reg >= SIMCHIP_ADS_MUXDIF && reg <= SIMCHIP_ADS_SYSRED)
		simchip_adc_rescan(adc);
}

/*
 * The RESET command: the registers take their reset values (the scan
 * all sixteen single-ended inputs from the top), a running conversion
 * stops and the data read so far is cleared.
 */
static inline void simchip_adc_reset_registers(struct simchip_ads1158 *adc)
{
	uint32_t reg;

	for (reg = 0; reg < SIMCHIP_ADS_REGISTERS; ++reg)
		adc->regs[reg] = simchip_adc_reset_value(reg);
	simchip_adc_rescan(adc);
	adc->converting = 0;
	adc->waiting = 0;
	adc->status = 0;
	adc->result = 0;
	adc->direct_read = 0;
}

/*
 * Power-on state on the board: registers at reset (all sixteen single-ended
 * inputs in the scan, STAT set), every input at 0, the board's supplies,
 * reference and temperature as above.
 */
static inline void simchip_adc_reset(struct simchip_ads1158 *adc)
{
	uint32_t i;

	for (i = 0; i < SIMCHIP_ADC_IDS; ++i)
		adc->value[i] = 0;
	simchip_adc_reset_registers(adc);
	adc->wait = 0;
	adc->selected = 0;
	adc->phase = SIMCHIP_ADS_FRAME_IDLE;
	adc->sent = 0;
	adc->command = 0;
	adc->address = 0;
	adc->line_in = 0;
	adc->line_out = SIMCHIP_LINE_NONE;
	adc->supply_mv = SIMCHIP_ADS_SUPPLY_MV;
	adc->reference_mv = SIMCHIP_ADS_REFERENCE_MV;
	adc->temperature_cc = SIMCHIP_ADS_TEMPERATURE_CC;
}

/* x / d rounded to the nearest, halves away from zero; d > 0. */
static inline int32_t simchip_div_round(int32_t x, uint32_t d)
{
	const uint32_t magnitude = x < 0 ? 0U - (uint32_t)x : (uint32_t)x;
	const int32_t q = (int32_t)((magnitude + d / 2) / d);

	return x < 0 ? -q : q;
}

/*
 * The internal readings (SBAS429, internal system readings), as codes:
 * OFFSET, the multiplexer output shorted: 0. VCC, AVDD - AVSS measured
 * against an internal reference: code = volts x 3072 (0C00h), 0 below about
 * 4.3 V. TEMP, two diodes at 16:1 current density: 168 mV at 25 degC plus
 * 563 uV/degC (the ADS1258's coefficient, taken for the ADS1158 too),
 * converted against VREF like an input (7800h = VREF). GAIN, the
 * reference converted as an input: 7800h for a gain of 1. REF, VREF measured
 * against the internal reference: volts x 3072. Any other ID gives 0.
 */
static inline int32_t simchip_adc_internal(const struct simchip_ads1158 *adc,
					   uint32_t id)
{
	int32_t microvolts;

	switch (id) {
	case SIMCHIP_ADS_ID_VCC:
		if (adc->supply_mv < SIMCHIP_ADS_SUPPLY_LOW_MV)
			return 0;
		return simchip_div_round((int32_t)adc->supply_mv * 3072, 1000);
	case SIMCHIP_ADS_ID_TEMP:
		microvolts = 168000 +
			simchip_div_round(((int32_t)adc->temperature_cc - 2500) * 563, 100);
		if (adc->reference_mv == 0)
			return microvolts > 0 ? 0x8000 : microvolts < 0 ? -0x8001 : 0;
		/* microvolts x 7800h / (reference_mv x 1000), in 32 bits */
		return simchip_div_round(microvolts * 3072, (uint32_t)adc->reference_mv * 100U);
	case SIMCHIP_ADS_ID_GAIN:
		return 0x7800;
	case SIMCHIP_ADS_ID_REF:
		return simchip_div_round((int32_t)adc->reference_mv * 3072, 1000);
	default:
		return 0;
	}
}

/*
 * A conversion's code within the 16-bit two's complement range: +FS 7800h
 * at VIN = VREF, -FS 8800h at -VREF, over-range up to 7FFFh and 8000h at
 * about 1.0667 VREF. An input at or beyond them clips there and sets OVF
 * (the chip cannot tell a reading at the limit from one past it).
 */
static inline int16_t simchip_adc_clip(int32_t code, uint8_t *flags)
{
	if (code >= 0x7FFF) {
		*flags |= SIMCHIP_ADS_STATUS_OVF;
		return 0x7FFF;
	}
	if (code <= -0x8000) {
		*flags |= SIMCHIP_ADS_STATUS_OVF;
		return -0x7FFF - 1;
	}
	return (int16_t)code;
}

/* --- Wiring between the chips ------------------------------------------- */

/*
 * ADC input counts of a DAC output code on the board's wiring: the output
 * (0..5.02 V) read by the ADS1158 at 710.5 counts per volt, rounded:
 * (code * 356671 + 3276800) / 6553600, done in 32-bit steps.
 */
static inline int16_t simchip_wire_counts(uint16_t code)
{
	/* 356671 = 5 * 65536 + 28991; 6553600 = 65536 * 100 */
	const uint32_t low = (uint32_t)code * 28991U + 3276800U;
	const uint32_t high = (uint32_t)code * 5U + (low >> 16);

	return (int16_t)(high / 100U);
}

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
};

/* The DAC output (0..3 for A..D) wired to input `input`, or -1 for none. */
static inline int simchip_wire_output(const uint8_t source[16], uint32_t input)
{
	if (input >= SIMCHIP_ADC_INPUTS || source[input] < 'A' || source[input] > 'D')
		return -1;
	return source[input] - 'A';
}

/* Whether any input is wired. */
static inline int simchip_wired(const uint8_t source[16])
{
	uint32_t n;

	for (n = 0; n < SIMCHIP_ADC_INPUTS; ++n)
		if (simchip_wire_output(source, n) >= 0)
			return 1;
	return 0;
}

/*
 * Counts channel ID `id` converts to: a wired input reads its output while
 * the output drives (at its code, or at 0 V through a power-down resistor);
 * under a high-impedance output, as under no wire, it reads its own value.
 */
static inline int16_t simchip_adc_input(const struct simchip_ads1158 *adc,
					const struct simchip_wiring *wiring,
					uint8_t id)
{
	const uint32_t input = (uint32_t)id - SIMCHIP_ADC_FIRST_SINGLE_ENDED_ID;
	int out;

	if (wiring && wiring->dac && id >= SIMCHIP_ADC_FIRST_SINGLE_ENDED_ID) {
		out = simchip_wire_output(wiring->source, input);
		if (out >= 0 && simchip_dac_drives(wiring->dac, (uint32_t)out))
			return simchip_wire_counts(wiring->dac->output[out]);
	}
	return adc->value[id & (SIMCHIP_ADC_IDS - 1)];
}

/* --- ADS1158 conversions and frames ------------------------------------ */

/* AINp - AINn in codes (p, n = 0..15), as a pair or fixed channel converts it. */
static inline int32_t simchip_adc_pair(const struct simchip_ads1158 *adc,
				       const struct simchip_wiring *wiring,
				       uint32_t p, uint32_t n)
{
	return (int32_t)simchip_adc_input(adc, wiring,
					  (uint8_t)(SIMCHIP_ADC_FIRST_SINGLE_ENDED_ID + (p & 15U))) -
	       (int32_t)simchip_adc_input(adc, wiring,
					  (uint8_t)(SIMCHIP_ADC_FIRST_SINGLE_ENDED_ID + (n & 15U)));
}

/*
 * The code channel ID `id` converts to, before clipping: a differential pair
 * the difference of its inputs, a single-ended input its own code, an
 * internal reading its formula. The IDs the chip does not use (19h, 1Eh,
 * 1Fh) are in no scan the registers make; should a scan hold one, it reads
 * the board's value for that ID.
 */
static inline int32_t simchip_adc_channel(const struct simchip_ads1158 *adc,
					  const struct simchip_wiring *wiring,
					  uint32_t id)
{
	id &= SIMCHIP_ADC_IDS - 1;
	if (id < SIMCHIP_ADC_FIRST_SINGLE_ENDED_ID)
		return simchip_adc_pair(adc, wiring, 2 * id, 2 * id + 1);
	if (id < SIMCHIP_ADC_FIRST_SINGLE_ENDED_ID + SIMCHIP_ADC_INPUTS)
		return simchip_adc_input(adc, wiring, (uint8_t)id);
	if (id == 0x19U || id >= 0x1EU)
		return simchip_adc_input(adc, wiring, (uint8_t)id);
	return simchip_adc_internal(adc, id);
}

/*
 * The running conversion completes. In auto-scan mode the channel at the
 * scan pointer becomes the result and the pointer moves on (after the last
 * entry back to the top); in fixed-channel mode (MUXMOD) the result is
 * MUXSCH's AINP - AINN and the status byte's channel ID reads 00h, as no ID
 * names an arbitrary pair. NEW is set, with OVF when the code clipped and
 * SUPPLY when AVDD - AVSS is below 4.3 V.
 */
static inline void simchip_adc_complete(struct simchip_ads1158 *adc,
					const struct simchip_wiring *wiring)
{
	const uint32_t length = simchip_adc_scan_length(adc);
	uint32_t position = adc->scan_position;
	uint8_t flags = SIMCHIP_ADS_STATUS_NEW;
	uint32_t id = 0;
	int32_t code;

	adc->converting = 0;
	if (adc->regs[SIMCHIP_ADS_CONFIG0] & SIMCHIP_ADS_CONFIG0_MUXMOD) {
		code = simchip_adc_pair(adc, wiring,
					(uint32_t)adc->regs[SIMCHIP_ADS_MUXSCH] >> 4,
					adc->regs[SIMCHIP_ADS_MUXSCH] & 15U);
	} else {
		if (length == 0)
			return;	/* nothing to convert: the status stays as it is */
		if (position >= length)
			position = 0;
		id = adc->scan[position] & (SIMCHIP_ADC_IDS - 1);
		code = simchip_adc_channel(adc, wiring, id);
		adc->scan_position = (uint8_t)((position + 1) % length);
	}
	adc->result = simchip_adc_clip(code, &flags);
	if (adc->supply_mv < SIMCHIP_ADS_SUPPLY_LOW_MV)
		flags |= SIMCHIP_ADS_STATUS_SUPPLY;
	adc->status = (uint8_t)(flags | id);
	adc->direct_read = 0;
}

/*
 * CS falling starts a frame and rising ends it, and with it any command;
 * the same level again changes nothing.
 */
static inline void simchip_adc_select(struct simchip_ads1158 *adc, int selected)
{
	if (selected && !adc->selected) {
		adc->phase = SIMCHIP_ADS_FRAME_IDLE;
		adc->sent = 0;
		adc->line_in = 0;
		adc->line_out = SIMCHIP_LINE_NONE;
	}
	adc->selected = selected ? 1 : 0;
}

/*
 * Byte `k` of a channel data read: the status byte (when `status` is set),
 * then the result high byte first; zeros after. Clocking out the first byte
 * is what reads the data: NEW is cleared.
 */
static inline uint8_t simchip_adc_data_byte(struct simchip_ads1158 *adc,
					    uint32_t k, int status)
{
	const uint32_t i = status ? k : k + 1;
	uint8_t out = 0;

	if (i == 0)
		out = adc->status;
	else if (i == 1)
		out = (uint8_t)((uint16_t)adc->result >> 8);
	else if (i == 2)
		out = (uint8_t)((uint16_t)adc->result & 0xFFU);
	if (k == 0)
		adc->status = (uint8_t)(adc->status & ~SIMCHIP_ADS_STATUS_NEW);
	return out;
}

/*
 * A channel ID by name: DIFF0..DIFF7, AIN0..AIN15, OFFSET, VCC, TEMP, GAIN,
 * REF; the IDs the chip does not use (19h, 1Eh, 1Fh) in hex.
 */
static inline void simchip_text_ads_channel(struct simchip_text *t, uint32_t id)
{
	static const char *const internal[] = {
		"OFFSET", "", "VCC", "TEMP", "GAIN", "REF",
	};

	id &= SIMCHIP_ADC_IDS - 1;
	if (id < SIMCHIP_ADC_FIRST_SINGLE_ENDED_ID) {
		simchip_text_put(t, "DIFF");
		simchip_text_dec(t, id);
	} else if (id < SIMCHIP_ADS_ID_OFFSET) {
		simchip_text_put(t, "AIN");
		simchip_text_dec(t, id - SIMCHIP_ADC_FIRST_SINGLE_ENDED_ID);
	} else if (id <= SIMCHIP_ADS_ID_REF && id != 0x19U) {
		simchip_text_put(t, internal[id - SIMCHIP_ADS_ID_OFFSET]);
	} else {
		simchip_text_hex(t, id, 2);
	}
}

/* A register by name, CONFIG0..ID; the addresses past ID in hex. */
static inline void simchip_text_ads_register(struct simchip_text *t, uint32_t reg)
{
	static const char *const names[] = {
		"CONFIG0", "CONFIG1", "MUXSCH", "MUXDIF", "MUXSG0",
		"MUXSG1", "SYSRED", "GPIOC", "GPIOD", "ID",
	};

	if (reg <= SIMCHIP_ADS_ID)
		simchip_text_put(t, names[reg]);
	else
		simchip_text_hex(t, reg, 2);
}

/*
 * Channel data as the chip sends them: the channel the status byte names,
 * its flags NEW, OVF and SUPPLY as set, then the 16-bit code ("AIN4 NEW
 * 0x1BC1"); without the code, "(status only)".
 */
static inline void simchip_text_ads_data(struct simchip_text *t, uint8_t status,
					 int16_t result, int with_code)
{
	simchip_text_ads_channel(t, status & SIMCHIP_ADS_STATUS_ID);
	if (status & SIMCHIP_ADS_STATUS_NEW)
		simchip_text_put(t, " NEW");
	if (status & SIMCHIP_ADS_STATUS_OVF)
		simchip_text_put(t, " OVF");
	if (status & SIMCHIP_ADS_STATUS_SUPPLY)
		simchip_text_put(t, " SUPPLY");
	if (with_code) {
		simchip_text_put(t, " ");
		simchip_text_hex(t, (uint16_t)result, 4);
	} else {
		simchip_text_put(t, " (status only)");
	}
}

/* "ADS " and the rest of a line, to `trace`. */
SIMCHIP_TRACE_FN void simchip_trace_ads(const struct simchip_trace *trace,
				     const char *what)
{
	struct simchip_text t;

	t.len = 0;
	simchip_text_put(&t, "ADS ");
	simchip_text_put(&t, what);
	simchip_trace_emit(trace, &t);
}

/* "ADS 0xE0: " and the rest of a line, to `trace`. */
SIMCHIP_TRACE_FN void simchip_trace_ads_byte(const struct simchip_trace *trace,
					  uint8_t in, const char *what)
{
	struct simchip_text t;

	t.len = 0;
	simchip_text_put(&t, "ADS ");
	simchip_text_hex(&t, in, 2);
	simchip_text_put(&t, what);
	simchip_trace_emit(trace, &t);
}

/* The channel data a read command is about to send. */
SIMCHIP_TRACE_FN void simchip_trace_ads_read_command(const struct simchip_trace *trace,
						     const struct simchip_ads1158 *adc)
{
	struct simchip_text t;

	t.len = 0;
	simchip_text_put(&t, "ADS read command: ");
	simchip_text_ads_data(&t, adc->status, adc->result,
			      (adc->command & SIMCHIP_ADS_MUL) != 0);
	simchip_trace_emit(trace, &t);
}

/* A register byte read (`command` 010) or written (011). */
SIMCHIP_TRACE_FN void simchip_trace_ads_register(const struct simchip_trace *trace,
						 uint32_t command, uint32_t reg,
						 uint8_t value)
{
	struct simchip_text t;

	t.len = 0;
	simchip_text_put(&t, command == SIMCHIP_ADS_CMD_REG_READ ?
			 "ADS RREG " : "ADS WREG ");
	simchip_text_ads_register(&t, reg);
	simchip_text_put(&t, command == SIMCHIP_ADS_CMD_REG_READ ? " -> " : " <- ");
	simchip_text_hex(&t, value, 2);
	simchip_trace_emit(trace, &t);
}

/* A read direct's data as the chip is about to send them. */
SIMCHIP_TRACE_FN void simchip_trace_ads_direct(const struct simchip_trace *trace,
					       const struct simchip_ads1158 *adc)
{
	struct simchip_text t;

	t.len = 0;
	simchip_text_put(&t, "ADS read: ");
	if (adc->direct_read) {
		simchip_text_put(&t, "read before, zeros");
	} else {
		simchip_text_ads_data(&t, adc->status, adc->result, 1);
		if (!(adc->regs[SIMCHIP_ADS_CONFIG0] & SIMCHIP_ADS_CONFIG0_STAT))
			simchip_text_put(&t, ", no status byte");
	}
	simchip_trace_emit(trace, &t);
}

/* A command byte, with CS low after the frame's first byte. */
static inline void simchip_adc_command(struct simchip_ads1158 *adc, uint8_t in,
				       const struct simchip_trace *trace)
{
	switch ((uint32_t)in >> 5) {
	case SIMCHIP_ADS_CMD_READ:
	case SIMCHIP_ADS_CMD_REG_READ:
	case SIMCHIP_ADS_CMD_REG_WRITE:
		adc->phase = SIMCHIP_ADS_FRAME_DATA;
		adc->command = in;
		adc->address = (uint8_t)(in & 0x0FU);
		adc->sent = 0;
		break;
	case SIMCHIP_ADS_CMD_PULSE:
		if (adc->converting) {
			if (trace)
				simchip_trace_ads(trace, "pulse convert: ignored, converting");
		} else if ((adc->regs[SIMCHIP_ADS_CONFIG0] & SIMCHIP_ADS_CONFIG0_MUXMOD) ||
			   simchip_adc_scan_length(adc) != 0) {
			adc->converting = 1;
			adc->waiting = adc->wait;
			if (trace)
				simchip_trace_ads(trace, "pulse convert");
		} else if (trace) {
			simchip_trace_ads(trace, "pulse convert: ignored, nothing to scan");
		}
		break;
	case SIMCHIP_ADS_CMD_RESET:
		simchip_adc_reset_registers(adc);
		if (trace)
			simchip_trace_ads(trace, "RESET");
		break;
	case SIMCHIP_ADS_CMD_READ_DIRECT:
	case SIMCHIP_ADS_CMD_READ_DIRECT_TOO:
		/* a read direct's code after other commands: CS must rise first */
		adc->phase = SIMCHIP_ADS_FRAME_IGNORE;
		if (trace)
			simchip_trace_ads_byte(trace, in, ": ignored until CS rises");
		break;
	default:	/* 101, reserved: no effect */
		if (trace)
			simchip_trace_ads_byte(trace, in, ": reserved, no effect");
		break;
	}
}

/* A data byte of the command in adc->command. */
static inline uint8_t simchip_adc_data(struct simchip_ads1158 *adc, uint8_t in,
					const struct simchip_trace *trace)
{
	const uint32_t command = (uint32_t)adc->command >> 5;
	const int more = (adc->command & SIMCHIP_ADS_MUL) && adc->address < SIMCHIP_ADS_ID;
	uint8_t out = 0;

	switch (command) {
	case SIMCHIP_ADS_CMD_READ:
		if (trace && adc->sent == 0)
			simchip_trace_ads_read_command(trace, adc);
		out = simchip_adc_data_byte(adc, adc->sent, 1);
		if (adc->sent < 3)
			++adc->sent;
		if (adc->sent == 3 || !(adc->command & SIMCHIP_ADS_MUL))
			adc->phase = SIMCHIP_ADS_FRAME_COMMAND;
		return out;
	case SIMCHIP_ADS_CMD_REG_READ:
	case SIMCHIP_ADS_CMD_REG_WRITE:
		if (command == SIMCHIP_ADS_CMD_REG_READ)
			out = simchip_adc_register(adc, adc->address & 0x0FU);
		else
			simchip_adc_write_register(adc, adc->address & 0x0FU, in);
		if (trace)
			simchip_trace_ads_register(trace, command, adc->address & 0x0FU,
						   command == SIMCHIP_ADS_CMD_REG_READ ? out : in);
		if (more)
			++adc->address;
		else
			adc->phase = SIMCHIP_ADS_FRAME_COMMAND;
		return out;
	default:	/* read direct: its data, then zeros until CS rises */
		if (adc->sent >= 3)
			return 0;
		out = simchip_adc_data_byte(adc, adc->sent,
					    (adc->regs[SIMCHIP_ADS_CONFIG0] &
					     SIMCHIP_ADS_CONFIG0_STAT) != 0);
		++adc->sent;
		return out;
	}
}

/*
 * A byte clocked with CS low (SBAS429 / SBAS297, serial interface and
 * commands). The frame's first byte lets a conversion started by the pulse
 * of an earlier frame complete once `wait` further frames have been
 * answered: a deterministic stand-in for the conversion time, as START is
 * tied low on the board and conversions only follow pulse commands. Then:
 *  - A first byte whose C2 C1 C0 are 000 or 111 is a channel data read
 *    direct: the data go out from the first clock, the status byte first
 *    when CONFIG0's STAT is set, then the result MSB first, then zeros until
 *    CS rises (no command is taken after it). Read direct a second time
 *    before a new result, the data read 0 (SBAS429, channel data read direct).
 *    DOUT is decided for the whole first byte: during any other command byte
 *    it reads 0, the data a real chip starts there being don't care.
 *  - Otherwise commands follow one another in the frame: 001 reads the
 *    channel data in register format, the status byte always with them (with
 *    MUL clear only the status byte); 010 and 011 read and write registers
 *    from address A3..A0, one with MUL clear, else on up to ID; 100 starts a
 *    conversion (pulse convert); 110 resets; 101 does nothing. A data read
 *    clears NEW: read again before the next result, the same data come with
 *    NEW clear. A read direct code after other commands ends them.
 * wiring may be NULL (nothing drives the inputs).
 */
static inline uint8_t simchip_adc_clock_traced(struct simchip_ads1158 *adc,
					       const struct simchip_wiring *wiring,
					       uint8_t in,
					       const struct simchip_trace *trace)
{
	const uint32_t command = (uint32_t)in >> 5;

	if (!adc->selected)
		return 0;
	if (adc->phase == SIMCHIP_ADS_FRAME_IDLE) {
		if (adc->converting) {
			if (adc->waiting == 0)
				simchip_adc_complete(adc, wiring);
			else
				--adc->waiting;
		}
		if (command == SIMCHIP_ADS_CMD_READ_DIRECT ||
		    command == SIMCHIP_ADS_CMD_READ_DIRECT_TOO) {
			adc->phase = SIMCHIP_ADS_FRAME_DATA;
			adc->command = in;
			adc->sent = adc->direct_read ? 3 : 0;
			if (trace)
				simchip_trace_ads_direct(trace, adc);
			adc->direct_read = 1;
			return simchip_adc_data(adc, in, trace);
		}
		adc->phase = SIMCHIP_ADS_FRAME_COMMAND;
	}
	switch (adc->phase) {
	case SIMCHIP_ADS_FRAME_COMMAND:
		simchip_adc_command(adc, in, trace);
		return 0;
	case SIMCHIP_ADS_FRAME_DATA:
		return simchip_adc_data(adc, in, trace);
	default:
		return 0;
	}
}

static inline uint8_t simchip_adc_clock(struct simchip_ads1158 *adc,
					const struct simchip_wiring *wiring,
					uint8_t in)
{
	return simchip_adc_clock_traced(adc, wiring, in,
					(const struct simchip_trace *)0);
}

/*
 * One whole frame of bytes (see simchip_adc_clock); a frame without bytes
 * changes nothing. tx and rx may be the same buffer.
 */
static inline void simchip_adc_exchange_wired(struct simchip_ads1158 *adc,
					      const struct simchip_wiring *wiring,
					      const uint8_t *tx, uint32_t tx_len,
					      uint8_t *rx, uint32_t rx_len)
{
	uint32_t i;

	simchip_adc_select(adc, 1);
	for (i = 0; i < tx_len; ++i) {
		const uint8_t out = simchip_adc_clock(adc, wiring, tx[i]);

		if (i < rx_len)
			rx[i] = out;
	}
	for (; i < rx_len; ++i)
		rx[i] = 0;
	simchip_adc_select(adc, 0);
}

static inline void simchip_adc_exchange(struct simchip_ads1158 *adc,
					const uint8_t *tx, uint32_t tx_len,
					uint8_t *rx, uint32_t rx_len)
{
	simchip_adc_exchange_wired(adc, (const struct simchip_wiring *)0,
				   tx, tx_len, rx, rx_len);
}

/* --- Chips on the bus --------------------------------------------------- */

/* What sits on a chip select. */
#define SIMCHIP_NONE 0U		/* nothing: MISO pulled low */
#define SIMCHIP_DAC 1U
#define SIMCHIP_ADC 2U
#define SIMCHIP_ONES 3U		/* nothing: MISO floating high */
#define SIMCHIP_LOOPBACK 4U	/* MOSI wired to MISO */

struct simchip_target {
	uint32_t kind;
	struct simchip_dac8554 *dac;
	struct simchip_ads1158 *adc;
	const struct simchip_wiring *wiring;	/* for the ADC; may be NULL */
	uint32_t mode;	/* SIMCHIP_MODE_SET | SPI mode bits; 0: the chip's own edge */
	const struct simchip_trace *trace;	/* NULL: no trace */
};

/*
 * CS rising in the middle of a word or before a command's data: what the
 * chip makes of it goes to the trace ("DAC frame ended after 16 bits:
 * ignored", "ADS RREG CONFIG0: CS rose before the data").
 */
SIMCHIP_TRACE_FN void simchip_trace_frame_end(const struct simchip_target *t)
{
	const struct simchip_ads1158 *adc = t->adc;
	struct simchip_text text;
	uint32_t command;

	text.len = 0;
	if (t->kind == SIMCHIP_DAC && t->dac && t->dac->selected &&
	    t->dac->shifted != 0 && t->dac->shifted < 24) {
		simchip_text_put(&text, "DAC frame ended after ");
		simchip_text_dec(&text, t->dac->shifted);
		simchip_text_put(&text, " bits: ignored");
	} else if (t->kind == SIMCHIP_ADC && adc && adc->selected &&
		   adc->phase == SIMCHIP_ADS_FRAME_DATA) {
		command = (uint32_t)adc->command >> 5;
		if (command == SIMCHIP_ADS_CMD_READ && adc->sent == 0) {
			simchip_text_put(&text, "ADS read command");
		} else if ((command == SIMCHIP_ADS_CMD_REG_READ ||
			    command == SIMCHIP_ADS_CMD_REG_WRITE) &&
			   adc->address == (adc->command & 0x0FU)) {
			simchip_text_put(&text, command == SIMCHIP_ADS_CMD_REG_READ ?
					 "ADS RREG " : "ADS WREG ");
			simchip_text_ads_register(&text, adc->address);
		} else {
			return;
		}
		simchip_text_put(&text, ": CS rose before the data");
	} else {
		return;
	}
	simchip_trace_emit(t->trace, &text);
}

/* Chip select of the target: 1 selects (low), 0 deselects (high). */
static inline void simchip_select(const struct simchip_target *t, int selected)
{
	if (!selected && t->trace)
		simchip_trace_frame_end(t);
	if (t->kind == SIMCHIP_DAC && t->dac)
		simchip_dac_select(t->dac, selected);
	else if (t->kind == SIMCHIP_ADC && t->adc)
		simchip_adc_select(t->adc, selected);
}

/*
 * A byte on the wire of the target, in the target's SPI mode (see "The
 * clock edge"): the DAC8554 samples on the falling edge, the ADS1158 on the
 * rising one.
 */
static inline uint8_t simchip_clock(const struct simchip_target *t, uint8_t in)
{
	uint32_t skew;
	uint8_t out;

	switch (t->kind) {
	case SIMCHIP_DAC:
		if (!t->dac)
			return 0;
		if (t->dac->selected && simchip_skew(t->mode, 1) == SIMCHIP_SKEW_IN)
			in = simchip_late_byte(&t->dac->line, in);
		return simchip_dac_clock_traced(t->dac, in, t->trace);	/* MISO undriven: low */
	case SIMCHIP_ADC:
		if (!t->adc || !t->adc->selected)
			return 0;
		skew = simchip_skew(t->mode, 0);
		if (skew == SIMCHIP_SKEW_IN)
			in = simchip_late_byte(&t->adc->line_in, in);
		out = simchip_adc_clock_traced(t->adc, t->wiring, in, t->trace);
		if (skew == SIMCHIP_SKEW_OUT)
			out = simchip_late_byte(&t->adc->line_out, out);
		return out;
	case SIMCHIP_ONES:
		return 0xFF;
	case SIMCHIP_LOOPBACK:
		return in;
	default:
		return 0;
	}
}

/*
 * One transfer of `len` bytes of words of `bits` bits (8, 16, 24 or 32)
 * with the target selected: each word of tx goes on the wire MSB first, and
 * what the chip clocks back fills the same word of rx (bits that are not on
 * the wire read zero). A trailing part word is not clocked and reads zero.
 * tx and rx may be the same buffer; a NULL tx sends zeros, a NULL rx drops
 * what the chip sends back.
 */
static inline void simchip_transfer(const struct simchip_target *t,
				    const uint8_t *tx, uint8_t *rx,
				    uint32_t len, uint32_t bits)
{
	const uint32_t size = simchip_word_size(bits);
	const uint32_t on_wire = (bits + 7) / 8;
	uint32_t at;
	uint32_t j;

	for (at = 0; at + size <= len; at += size) {
		uint8_t in[4] = { 0, 0, 0, 0 };
		uint8_t out[4] = { 0, 0, 0, 0 };

		for (j = 0; j < on_wire && tx; ++j)
			in[j] = tx[at + simchip_wire_byte(bits, j)];
		for (j = 0; j < on_wire; ++j)
			out[j] = simchip_clock(t, in[j]);
		if (!rx)
			continue;
		for (j = 0; j < size; ++j)
			rx[at + j] = 0;
		for (j = 0; j < on_wire; ++j)
			rx[at + simchip_wire_byte(bits, j)] = out[j];
	}
	for (; rx && at < len; ++at)
		rx[at] = 0;
}

/* --- Text forms of the settings (sysfs files, launcher options) ------- */

/*
 * One grammar for the scan list and the wires, whoever reads them: the
 * module's sysfs files and the launcher's --scan and --wire (and their
 * variables). Reading a sysfs file shows the same form back.
 *  - A text may end in one line end, which is not part of it.
 *  - A number is decimal, without a sign or leading zeros ("0" alone); only
 *    a number that may go below 0 takes a minus, and never "-0".
 *  - A channel is an ADS1158 channel ID, 0..31, or an input, AIN0..AIN15
 *    (channel IDs 8..23).
 *  - A scan list is 1 to 32 channels, one comma or one space between two.
 *  - A wire list is OUT=AINn wires, OUT one of A..D, one comma between two:
 *    an output may drive several inputs, an input is named once; an empty
 *    text wires nothing.
 * Nothing else: no other blanks, no lower case, no other base. A parser
 * that refuses a text may have filled part of its output.
 */

/* Digits of the largest number the texts take, 4294967295. */
#define SIMCHIP_TEXT_DIGITS_MAX 10U
/* Room for the forms reading shows, with their terminating NUL. */
#define SIMCHIP_SCAN_TEXT_SIZE 96U	/* 32 two-digit IDs and 31 spaces */
#define SIMCHIP_WIRES_TEXT_SIZE 128U	/* 16 wires "A=AIN15" and 15 commas */

/* The length of a text without its one line end. */
static inline uint32_t simchip_text_length(const char *text, uint32_t len)
{
	return len != 0 && text[len - 1] == '\n' ? len - 1 : len;
}

/*
 * A number without sign at the start of text[0..len), at most `max`: how
 * many characters it takes, or 0 when no digit starts there, it has a
 * leading zero or it is larger than max. It ends before the first
 * character that is no digit.
 */
static inline uint32_t simchip_text_digits(const char *text, uint32_t len,
					   uint32_t max, uint32_t *value)
{
	uint64_t v = 0;
	uint32_t i = 0;

	while (i < len && text[i] >= '0' && text[i] <= '9') {
		if (i == SIMCHIP_TEXT_DIGITS_MAX || (i == 1 && text[0] == '0'))
			return 0;
		v = v * 10U + (uint32_t)(text[i] - '0');
		++i;
	}
	if (i == 0 || v > max)
		return 0;
	*value = (uint32_t)v;
	return i;
}

/*
 * The whole text is one number in [min, max], with max at most 4294967295.
 * Returns 1 with *value set, or 0.
 */
static inline int simchip_parse_number(const char *text, uint32_t len,
				       int64_t min, int64_t max, int64_t *value)
{
	const uint32_t n = simchip_text_length(text, len);
	const uint32_t sign = n != 0 && text[0] == '-' && min < 0 ? 1U : 0U;
	uint32_t magnitude = 0;
	int64_t v;

	if (n == sign ||
	    simchip_text_digits(text + sign, n - sign, 0xFFFFFFFFU, &magnitude) != n - sign ||
	    (sign && magnitude == 0))
		return 0;
	v = sign ? -(int64_t)magnitude : (int64_t)magnitude;
	if (v < min || v > max)
		return 0;
	*value = v;
	return 1;
}

/*
 * A channel at the start of text[0..len), an ID or an input name: how many
 * characters it takes (0 when none is there) and its channel ID.
 */
static inline uint32_t simchip_text_channel(const char *text, uint32_t len,
					    uint8_t *id)
{
	uint32_t n = 0;
	uint32_t used;

	if (len >= 3 && text[0] == 'A' && text[1] == 'I' && text[2] == 'N') {
		used = simchip_text_digits(text + 3, len - 3,
					   SIMCHIP_ADC_INPUTS - 1, &n);
		if (used == 0)
			return 0;
		*id = (uint8_t)(SIMCHIP_ADC_FIRST_SINGLE_ENDED_ID + n);
		return 3 + used;
	}
	used = simchip_text_digits(text, len, SIMCHIP_ADC_IDS - 1, &n);
	if (used != 0)
		*id = (uint8_t)n;
	return used;
}

/*
 * A scan list: "8 9 10", "AIN0,AIN1", "AIN4 9". Returns how many channel
 * IDs went into scan, 1..32, or 0 when the text is no scan list.
 */
static inline uint32_t simchip_parse_scan(const char *text, uint32_t len,
					  uint8_t scan[32])
{
	const uint32_t n = simchip_text_length(text, len);
	uint32_t count = 0;
	uint32_t i = 0;
	uint32_t used;

	for (;;) {
		if (count == SIMCHIP_ADC_IDS)
			return 0;
		used = simchip_text_channel(text + i, n - i, &scan[count]);
		if (used == 0)
			return 0;
		++count;
		i += used;
		if (i == n)
			return count;
		if (text[i] != ',' && text[i] != ' ')
			return 0;
		++i;
	}
}

/*
 * A wire list: "A=AIN0,A=AIN1,B=AIN5". Fills source (see struct
 * simchip_wiring) and returns 1, or returns 0 when the text is no wire list
 * or names an input twice.
 */
static inline int simchip_parse_wires(const char *text, uint32_t len,
				      uint8_t source[16])
{
	const uint32_t n = simchip_text_length(text, len);
	uint32_t input = 0;
	uint32_t i = 0;
	uint32_t used;

	for (input = 0; input < SIMCHIP_ADC_INPUTS; ++input)
		source[input] = SIMCHIP_UNWIRED;
	if (n == 0)
		return 1;
	for (;;) {
		if (n - i < 6 || text[i] < 'A' || text[i] > 'D' ||
		    text[i + 1] != '=' || text[i + 2] != 'A' ||
		    text[i + 3] != 'I' || text[i + 4] != 'N')
			return 0;
		used = simchip_text_digits(text + i + 5, n - i - 5,
					   SIMCHIP_ADC_INPUTS - 1, &input);
		if (used == 0 || source[input] != SIMCHIP_UNWIRED)
			return 0;
		source[input] = (uint8_t)text[i];
		i += 5 + used;
		if (i == n)
			return 1;
		if (text[i] != ',')
			return 0;
		++i;
	}
}

/* Writes v (0..99) at out[at]; returns where the text goes on. */
static inline uint32_t simchip_text_put_small(char *out, uint32_t at, uint32_t v)
{
	if (v >= 10)
		out[at++] = (char)('0' + v / 10);
	out[at++] = (char)('0' + v % 10);
	return at;
}

/*
 * The scan list as reading shows it, channel IDs and single spaces, into
 * out (SIMCHIP_SCAN_TEXT_SIZE bytes) with a terminating NUL. Returns its
 * length.
 */
static inline uint32_t simchip_format_scan(const uint8_t scan[32],
					   uint32_t count, char *out)
{
	uint32_t at = 0;
	uint32_t i;

	if (count > SIMCHIP_ADC_IDS)
		count = SIMCHIP_ADC_IDS;
	for (i = 0; i < count; ++i) {
		if (i != 0)
			out[at++] = ' ';
		at = simchip_text_put_small(out, at, scan[i] & (SIMCHIP_ADC_IDS - 1));
	}
	out[at] = '\0';
	return at;
}

/*
 * The wires as reading shows them, by output, then by input ("A=AIN0,
 * A=AIN7,C=AIN2" without the blank), into out (SIMCHIP_WIRES_TEXT_SIZE
 * bytes) with a terminating NUL; empty when nothing is wired. Returns its
 * length.
 */
static inline uint32_t simchip_format_wires(const uint8_t source[16], char *out)
{
	uint32_t at = 0;
	uint32_t input;
	int ch;

	for (ch = 0; ch < (int)SIMCHIP_DAC_CHANNELS; ++ch) {
		for (input = 0; input < SIMCHIP_ADC_INPUTS; ++input) {
			if (simchip_wire_output(source, input) != ch)
				continue;
			if (at != 0)
				out[at++] = ',';
			out[at++] = (char)('A' + ch);
			out[at++] = '=';
			out[at++] = 'A';
			out[at++] = 'I';
			out[at++] = 'N';
			at = simchip_text_put_small(out, at, input);
		}
	}
	out[at] = '\0';
	return at;
}

/* --- The board's settings in the chip's terms --------------------------- */

/*
 * The channel IDs a multiplexer register bit selects for the auto-scan, bit
 * n for ID n as simchip_adc_selected reads them: all but 19h, 1Eh and 1Fh,
 * which no bit of SYSRED names.
 */
#define SIMCHIP_ADS_SCANNABLE 0x3DFFFFFFU

/*
 * A scan list as the chip takes it: the channel IDs of ids[0..count) as the
 * bits of MUXDIF, MUXSG0, MUXSG1 and SYSRED that select them, into
 * *selected. Order and repeats are lost: the chip converts what it selects
 * lowest ID first. Returns SIMCHIP_ADC_IDS, or the first ID of the list that
 * no register bit selects.
 */
static inline uint32_t simchip_adc_scan_selection(const uint8_t *ids,
						  uint32_t count,
						  uint32_t *selected)
{
	uint32_t mask = 0;
	uint32_t i;
	uint32_t id;

	for (i = 0; i < count; ++i) {
		id = ids[i];
		if (id >= SIMCHIP_ADC_IDS || !(SIMCHIP_ADS_SCANNABLE >> id & 1U))
			return id;
		mask |= 1U << id;
	}
	*selected = mask;
	return SIMCHIP_ADC_IDS;
}

/*
 * The board sets the multiplexer registers: MUXDIF, MUXSG0, MUXSG1 and
 * SYSRED take the selection (bits no register has are dropped), the
 * auto-scan starts again from them and a running conversion stops.
 */
static inline void simchip_adc_select_channels(struct simchip_ads1158 *adc,
					       uint32_t selected)
{
	selected &= SIMCHIP_ADS_SCANNABLE;
	adc->regs[SIMCHIP_ADS_MUXDIF] = (uint8_t)(selected & 0xFFU);
	adc->regs[SIMCHIP_ADS_MUXSG0] = (uint8_t)(selected >> 8 & 0xFFU);
	adc->regs[SIMCHIP_ADS_MUXSG1] = (uint8_t)(selected >> 16 & 0xFFU);
	adc->regs[SIMCHIP_ADS_SYSRED] = (uint8_t)(selected >> 24 & 0xFFU);
	simchip_adc_rescan(adc);
	adc->converting = 0;
	adc->waiting = 0;
}

/*
 * The board around the chip, as the settings take it: AVDD - AVSS up to the
 * chip's absolute maximum of 5.5 V (below SIMCHIP_ADS_SUPPLY_LOW_MV the
 * status byte shows SUPPLY), VREF from the 0.5 V the chip is specified with
 * up to 5.5 V, the die within the specified -40 to +125 degC.
 */
#define SIMCHIP_ADS_SUPPLY_MAX_MV 5500
#define SIMCHIP_ADS_REFERENCE_MIN_MV 500
#define SIMCHIP_ADS_REFERENCE_MAX_MV 5500
#define SIMCHIP_ADS_TEMPERATURE_MIN_CC (-4000)
#define SIMCHIP_ADS_TEMPERATURE_MAX_CC 12500
/* Room for a temperature as reading shows it, "-40.00", with its NUL. */
#define SIMCHIP_TEMPERATURE_TEXT_SIZE 16U

/*
 * A temperature in degrees Celsius, the whole text: a number as the texts
 * take them (a minus only below 0), then at most two decimals after a
 * point: "25", "-40", "37.5", "25.00". Returns 1 with *centi in 0.01 degC
 * when it is in [min, max], else 0.
 */
static inline int simchip_parse_temperature(const char *text, uint32_t len,
					    int32_t min, int32_t max,
					    int32_t *centi)
{
	const uint32_t n = simchip_text_length(text, len);
	const uint32_t sign = n != 0 && text[0] == '-' ? 1U : 0U;
	uint32_t whole = 0;
	uint32_t i = sign;
	uint32_t used;
	int32_t v;

	used = simchip_text_digits(text + i, n - i, 1000000U, &whole);
	if (used == 0)
		return 0;
	i += used;
	v = (int32_t)whole * 100;
	if (i != n) {
		if (text[i] != '.' || n - i < 2 || n - i > 3)
			return 0;
		for (used = 1; used < 3; ++used) {
			const char c = i + used < n ? text[i + used] : '0';

			if (c < '0' || c > '9')
				return 0;
			v += (c - '0') * (used == 1 ? 10 : 1);
		}
	}
	if (sign) {
		if (v == 0)
			return 0;
		v = -v;
	}
	if (v < min || v > max)
		return 0;
	*centi = v;
	return 1;
}

/*
 * A temperature in 0.01 degC as reading shows it, two decimals ("25.00",
 * "-0.50"), into out (SIMCHIP_TEMPERATURE_TEXT_SIZE bytes) with its NUL.
 * Returns its length.
 */
static inline uint32_t simchip_format_temperature(int32_t centi, char *out)
{
	const uint32_t magnitude = centi < 0 ? 0U - (uint32_t)centi : (uint32_t)centi;
	uint32_t whole = magnitude / 100;
	char digits[SIMCHIP_TEXT_DIGITS_MAX];
	uint32_t count = 0;
	uint32_t at = 0;

	if (centi < 0)
		out[at++] = '-';
	do {
		digits[count++] = (char)('0' + whole % 10);
		whole /= 10;
	} while (whole != 0 && count < SIMCHIP_TEXT_DIGITS_MAX);
	while (count != 0)
		out[at++] = digits[--count];
	out[at++] = '.';
	out[at++] = (char)('0' + magnitude % 100 / 10);
	out[at++] = (char)('0' + magnitude % 10);
	out[at] = '\0';
	return at;
}

/* Room for the registers as reading shows them, with the terminating NUL. */
#define SIMCHIP_REGISTERS_TEXT_SIZE 144U

/*
 * The ADS1158's ten registers as register reads give them, by name in
 * address order with two hex digits: "CONFIG0=0x0A CONFIG1=0x83 MUXSCH=0x00
 * MUXDIF=0x00 MUXSG0=0xFF MUXSG1=0xFF SYSRED=0x00 GPIOC=0xFF GPIOD=0x00
 * ID=0x9B", into out (SIMCHIP_REGISTERS_TEXT_SIZE bytes) with its NUL.
 * Returns its length.
 */
static inline uint32_t simchip_format_registers(const struct simchip_ads1158 *adc,
						char *out)
{
	static const char *const names[SIMCHIP_ADS_REGISTERS + 1] = {
		"CONFIG0", "CONFIG1", "MUXSCH", "MUXDIF", "MUXSG0",
		"MUXSG1", "SYSRED", "GPIOC", "GPIOD", "ID",
	};
	static const char hex[] = "0123456789ABCDEF";
	uint32_t at = 0;
	uint32_t reg;
	uint32_t k;
	uint8_t value;

	for (reg = 0; reg <= SIMCHIP_ADS_ID; ++reg) {
		if (reg != 0)
			out[at++] = ' ';
		for (k = 0; names[reg][k] != '\0'; ++k)
			out[at++] = names[reg][k];
		value = simchip_adc_register(adc, reg);
		out[at++] = '=';
		out[at++] = '0';
		out[at++] = 'x';
		out[at++] = hex[value >> 4];
		out[at++] = hex[value & 15U];
	}
	out[at] = '\0';
	return at;
}

#endif /* SIMCHIP_CHIP_MODEL_H */
