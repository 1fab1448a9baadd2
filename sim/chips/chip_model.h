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

/* --- DAC8554 ---------------------------------------------------------- */

#define SIMCHIP_DAC_CHANNELS 4U

struct simchip_dac8554 {
	uint16_t buffer[4];		/* input buffers A..D */
	uint16_t output[4];		/* DAC registers driving the pins */
	uint8_t powered_down[4];
	uint32_t words;			/* input words received */
	uint32_t shift;			/* input shift register */
	uint8_t shifted;		/* bits clocked in since SYNC fell */
	uint8_t selected;		/* SYNC low */
	uint8_t reserved[2];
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
	return (uint8_t)((word >> 17) & 3U);	/* 0..3 = A..D */
}

static inline uint8_t simchip_dac_word_power_down(uint32_t word)
{
	return (uint8_t)((word >> 16) & 1U);	/* PD0 */
}

static inline uint16_t simchip_dac_word_data(uint32_t word)
{
	return (uint16_t)(word & 0xFFFFU);
}

static inline void simchip_dac_store(struct simchip_dac8554 *dac,
				     uint32_t channel, uint32_t word)
{
	dac->buffer[channel & 3U] = simchip_dac_word_data(word);
	dac->powered_down[channel & 3U] = simchip_dac_word_power_down(word);
}

static inline void simchip_dac_update_all(struct simchip_dac8554 *dac)
{
	uint32_t ch;

	for (ch = 0; ch < SIMCHIP_DAC_CHANNELS; ++ch)
		dac->output[ch] = dac->buffer[ch];
}

/* One input word into the chip (the address pins of this chip are low). */
static inline void simchip_dac_write(struct simchip_dac8554 *dac, uint32_t word)
{
	const uint32_t channel = simchip_dac_word_channel(word);
	uint32_t ch;

	++dac->words;
	if (simchip_dac_word_address(word) != 0)
		return;	/* addressed to another chip on the same select */
	switch (simchip_dac_word_load(word)) {
	case 0:	/* store in the channel's buffer only */
		simchip_dac_store(dac, channel, word);
		break;
	case 1:	/* store and update that channel */
		simchip_dac_store(dac, channel, word);
		dac->output[channel] = dac->buffer[channel];
		break;
	case 2:	/* store, then update all four from their buffers */
		simchip_dac_store(dac, channel, word);
		simchip_dac_update_all(dac);
		break;
	default: /* broadcast: the data goes to every channel */
		for (ch = 0; ch < SIMCHIP_DAC_CHANNELS; ++ch)
			simchip_dac_store(dac, ch, word);
		simchip_dac_update_all(dac);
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
	}
	dac->selected = selected ? 1 : 0;
}

/*
 * A byte clocked in with SYNC low: on the 24th falling edge the input word
 * takes effect; later clocks of the frame are ignored. MISO reads zero.
 */
static inline uint8_t simchip_dac_clock(struct simchip_dac8554 *dac, uint8_t in)
{
	if (!dac->selected || dac->shifted >= 24)
		return 0;
	dac->shift = (dac->shift << 8 | in) & 0xFFFFFFU;
	dac->shifted = (uint8_t)(dac->shifted + 8);
	if (dac->shifted == 24)
		simchip_dac_write(dac, dac->shift);
	return 0;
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

/* Command byte fields: [7:5] command, [4] MUL, [3:0] register address. */
#define SIMCHIP_ADS_PULSE_CONVERT 0x80U
#define SIMCHIP_ADS_READ_REGISTER_FORMAT 0x30U
#define SIMCHIP_ADS_STATUS_NEW 0x80U

struct simchip_ads1158 {
	int16_t value[32];		/* conversion result per channel ID */
	uint8_t scan[32];		/* channel IDs converted in turn */
	uint8_t scan_length;
	uint8_t scan_position;		/* next entry to convert */
	uint8_t status;			/* NEW, OVF, SUPPLY, channel ID */
	int16_t result;			/* latest result */
	uint32_t wait;			/* reads answered before a conversion completes */
	uint32_t waiting;		/* reads left until the running conversion completes */
	uint8_t converting;
	uint8_t selected;		/* CS low */
	uint8_t phase;			/* of the frame: SIMCHIP_ADS_FRAME_* */
	uint8_t sent;			/* data bytes clocked out this frame */
};

/* Where a frame is: no byte yet, command bytes, data out, the rest ignored. */
#define SIMCHIP_ADS_FRAME_IDLE 0U
#define SIMCHIP_ADS_FRAME_COMMAND 1U
#define SIMCHIP_ADS_FRAME_DATA 2U
#define SIMCHIP_ADS_FRAME_IGNORE 3U

/* Default: all sixteen single-ended inputs in the scan, every value 0. */
static inline void simchip_adc_reset(struct simchip_ads1158 *adc)
{
	uint32_t i;

	for (i = 0; i < SIMCHIP_ADC_IDS; ++i) {
		adc->value[i] = 0;
		adc->scan[i] = 0;
	}
	for (i = 0; i < SIMCHIP_ADC_INPUTS; ++i)
		adc->scan[i] = (uint8_t)(SIMCHIP_ADC_FIRST_SINGLE_ENDED_ID + i);
	adc->scan_length = SIMCHIP_ADC_INPUTS;
	adc->scan_position = 0;
	adc->status = 0;
	adc->result = 0;
	adc->wait = 0;
	adc->waiting = 0;
	adc->converting = 0;
	adc->selected = 0;
	adc->phase = SIMCHIP_ADS_FRAME_IDLE;
	adc->sent = 0;
}

/* Scan entries in use: a length beyond the list counts as the whole list. */
static inline uint32_t simchip_adc_scan_length(const struct simchip_ads1158 *adc)
{
	return adc->scan_length < SIMCHIP_ADC_IDS ? adc->scan_length : SIMCHIP_ADC_IDS;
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

/* Counts channel ID `id` converts to: a wired input reads its output. */
static inline int16_t simchip_adc_input(const struct simchip_ads1158 *adc,
					const struct simchip_wiring *wiring,
					uint8_t id)
{
	const uint32_t input = (uint32_t)id - SIMCHIP_ADC_FIRST_SINGLE_ENDED_ID;
	int out;

	if (wiring && wiring->dac && id >= SIMCHIP_ADC_FIRST_SINGLE_ENDED_ID) {
		out = simchip_wire_output(wiring->source, input);
		if (out >= 0)
			return simchip_wire_counts(wiring->dac->output[out]);
	}
	return adc->value[id & (SIMCHIP_ADC_IDS - 1)];
}

/* The running conversion completes: the next scan entry becomes the result. */
static inline void simchip_adc_complete(struct simchip_ads1158 *adc,
					const struct simchip_wiring *wiring)
{
	const uint32_t length = simchip_adc_scan_length(adc);
	uint32_t position = adc->scan_position;
	uint8_t id;

	adc->converting = 0;
	if (length == 0)
		return;	/* nothing to convert: the status stays as it is */
	if (position >= length)
		position = 0;
	id = (uint8_t)(adc->scan[position] & (SIMCHIP_ADC_IDS - 1));
	adc->status = (uint8_t)(SIMCHIP_ADS_STATUS_NEW | id);
	adc->result = simchip_adc_input(adc, wiring, id);
	adc->scan_position = (uint8_t)((position + 1) % length);
}

/* CS falling starts a frame and rising ends it; the same level again changes nothing. */
static inline void simchip_adc_select(struct simchip_ads1158 *adc, int selected)
{
	if (selected && !adc->selected) {
		adc->phase = SIMCHIP_ADS_FRAME_IDLE;
		adc->sent = 0;
	}
	adc->selected = selected ? 1 : 0;
}

/*
 * A byte clocked with CS low. A frame's first byte lets a conversion
 * started by the pulse of an earlier frame complete once `wait` further
 * frames have been answered. Command bytes come first: pulse-convert
 * commands start a conversion; a read command makes the rest of the frame
 * clock out the status byte, then the result high byte first (zeros after),
 * with NEW shown once per result; any other command ends the commands.
 * wiring may be NULL (nothing drives the inputs).
 */
static inline uint8_t simchip_adc_clock(struct simchip_ads1158 *adc,
					const struct simchip_wiring *wiring,
					uint8_t in)
{
	uint8_t out = 0;
	uint32_t command;

	if (!adc->selected)
		return 0;
	if (adc->phase == SIMCHIP_ADS_FRAME_IDLE) {
		if (adc->converting) {
			if (adc->waiting == 0)
				simchip_adc_complete(adc, wiring);
			else
				--adc->waiting;
		}
		adc->phase = SIMCHIP_ADS_FRAME_COMMAND;
	}
	switch (adc->phase) {
	case SIMCHIP_ADS_FRAME_COMMAND:
		command = (uint32_t)in >> 5;
		if (command == SIMCHIP_ADS_PULSE_CONVERT >> 5) {
			if (!adc->converting && simchip_adc_scan_length(adc) != 0) {
				adc->converting = 1;
				adc->waiting = adc->wait;
			}
		} else if (command == SIMCHIP_ADS_READ_REGISTER_FORMAT >> 5) {
			adc->phase = SIMCHIP_ADS_FRAME_DATA;
		} else {
			adc->phase = SIMCHIP_ADS_FRAME_IGNORE;
		}
		break;
	case SIMCHIP_ADS_FRAME_DATA:
		if (adc->sent == 0) {
			out = adc->status;
			adc->status = (uint8_t)(adc->status & ~SIMCHIP_ADS_STATUS_NEW);
		} else if (adc->sent == 1) {
			out = (uint8_t)((uint16_t)adc->result >> 8);
		} else if (adc->sent == 2) {
			out = (uint8_t)((uint16_t)adc->result & 0xFFU);
		}
		if (adc->sent < 3)
			++adc->sent;
		break;
	default:
		break;
	}
	return out;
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
};

/* Chip select of the target: 1 selects (low), 0 deselects (high). */
static inline void simchip_select(const struct simchip_target *t, int selected)
{
	if (t->kind == SIMCHIP_DAC && t->dac)
		simchip_dac_select(t->dac, selected);
	else if (t->kind == SIMCHIP_ADC && t->adc)
		simchip_adc_select(t->adc, selected);
}

static inline uint8_t simchip_clock(const struct simchip_target *t, uint8_t in)
{
	switch (t->kind) {
	case SIMCHIP_DAC:
		return t->dac ? simchip_dac_clock(t->dac, in) : 0;
	case SIMCHIP_ADC:
		return t->adc ? simchip_adc_clock(t->adc, t->wiring, in) : 0;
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

#endif /* SIMCHIP_CHIP_MODEL_H */
