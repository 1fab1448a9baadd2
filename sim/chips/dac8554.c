// SPDX-License-Identifier: GPL-2.0-only OR MIT
/* The DAC8554: its input word, input buffers, DAC registers and power-down modes. */
#include "dac8554.h"
#include "trace.h"

// Models each channel as an input buffer with a DAC register behind it. Bytes enter through
// simchip_dac8554_clock, which gathers 24 bits and passes the word to simchip_dac8554_write; that
// stores it in buffers, loads registers from them, or both. simchip_dac8554_select must open a
// frame before bytes count. All changing state is in the caller's struct, which the last two
// functions check and mend when it comes from outside.
const struct simchip_dac8554_reg
	simchip_dac8554_registers[SIMCHIP_DAC8554_CHANNELS] = {
	{ 0, 0x0000, 0xFFFF, "A", "SLAS431 input shift register, DB18 DB17 = 00" },
	{ 1, 0x0000, 0xFFFF, "B", "SLAS431 input shift register, DB18 DB17 = 01" },
	{ 2, 0x0000, 0xFFFF, "C", "SLAS431 input shift register, DB18 DB17 = 10" },
	{ 3, 0x0000, 0xFFFF, "D", "SLAS431 input shift register, DB18 DB17 = 11" },
};

void simchip_dac8554_reset(struct simchip_dac8554 *dac)
{
	uint32_t ch;

	for (ch = 0; ch < SIMCHIP_DAC8554_CHANNELS; ++ch) {
		dac->buffer[ch] = simchip_dac8554_registers[ch].reset;
		dac->output[ch] = simchip_dac8554_registers[ch].reset;
		dac->powered_down[ch] = 0;
		dac->buffer_pd[ch] = 0;
		dac->power_mode[ch] = 0;
	}
	dac->words = 0;
	dac->shift = 0;
	dac->shifted = 0;
	dac->selected = 0;
	dac->line = 0;
}

/* The input buffer of channel `ch` takes the word: its data bits and PD0. */
static void simchip_dac8554_store(struct simchip_dac8554 *dac, uint32_t ch,
				  uint32_t word)
{
	// Keeps the index inside the four-entry arrays for any caller's value.
	ch &= 3U;
	dac->buffer[ch] = (uint16_t)(simchip_dac8554_word_data(word) &
				     simchip_dac8554_registers[ch].writable);
	dac->buffer_pd[ch] = simchip_dac8554_word_power_down(word);
}

/*
 * The DAC register of channel `ch` takes its buffer: a data word puts the
 * output at its code; a power-down word turns the output off in the mode
 * its PD1 PD2 give, until a data word is loaded again.
 */
static void simchip_dac8554_load(struct simchip_dac8554 *dac, uint32_t ch)
{
	uint8_t mode;

	ch &= 3U;
	if (dac->buffer_pd[ch] & 1U) {
		// PD1 and PD2 are the top two data bits: a buffer of 0x4000 gives mode 1 (1k), 0x8000 mode
		// 2 (100k), and 0x0000 falls to hi-z below.
		mode = (uint8_t)(dac->buffer[ch] >> 14 & 3U);
		dac->powered_down[ch] = 1;
		dac->power_mode[ch] = mode ? mode : (uint8_t)SIMCHIP_DAC8554_PD_HIZ;
		// The buffer keeps the power-down word, so a later load of this channel turns the output
		// off again until a data word replaces it.
		dac->output[ch] = 0;
	} else {
		dac->powered_down[ch] = 0;
		dac->power_mode[ch] = 0;
		dac->output[ch] = dac->buffer[ch];
	}
}

static void simchip_dac8554_load_all(struct simchip_dac8554 *dac)
{
	uint32_t ch;

	for (ch = 0; ch < SIMCHIP_DAC8554_CHANNELS; ++ch)
		simchip_dac8554_load(dac, ch);
}

int simchip_dac8554_drives(const struct simchip_dac8554 *dac, uint32_t ch)
{
	const uint32_t mode = dac->power_mode[ch & 3U] & 3U;

	return !dac->powered_down[ch & 3U] ||
	       mode == SIMCHIP_DAC8554_PD_1K || mode == SIMCHIP_DAC8554_PD_100K;
}

const char *simchip_dac8554_pd_name(uint32_t pd)
{
	switch (pd & 3U) {
	case SIMCHIP_DAC8554_PD_1K:
		return "1k";
	case SIMCHIP_DAC8554_PD_100K:
		return "100k";
	default:
		return "hi-z";
	}
}

const char *simchip_dac8554_power_name(const struct simchip_dac8554 *dac,
				       uint32_t ch)
{
	if (!dac->powered_down[ch & 3U])
		return "on";
	return simchip_dac8554_pd_name(dac->power_mode[ch & 3U]);
}

void simchip_dac8554_write(struct simchip_dac8554 *dac, uint32_t word)
{
	const uint32_t channel = simchip_dac8554_word_channel(word);
	uint32_t ch;

	// Counts each complete word, even one for another address that changes nothing else.
	++dac->words;
	switch (simchip_dac8554_word_load(word)) {
	case 0:
		if (simchip_dac8554_word_address(word) == 0)
			simchip_dac8554_store(dac, channel, word);
		break;
	case 1:
		// For example, 0x108000 has address 0, load 1 and channel 0, so output A goes to 0x8000 at
		// once.
		if (simchip_dac8554_word_address(word) == 0) {
			simchip_dac8554_store(dac, channel, word);
			simchip_dac8554_load(dac, channel);
		}
		break;
	case 2:
		if (simchip_dac8554_word_address(word) == 0) {
			simchip_dac8554_store(dac, channel, word);
			// Words buffered earlier take effect together with this one: 0x001000 only fills
			// buffer A, then 0x221234 fills B and puts A at 0x1000 and B at 0x1234.
			simchip_dac8554_load_all(dac);
		}
		break;
	default:
		// The address is not tested here, as this is the broadcast. 0x348000 has bit 18 set and
		// puts all four outputs at 0x8000; the stores must come before the load, which reads the
		// buffers.
		if (word >> 18 & 1U)
			for (ch = 0; ch < SIMCHIP_DAC8554_CHANNELS; ++ch)
				simchip_dac8554_store(dac, ch, word);
		simchip_dac8554_load_all(dac);
		break;
	}
}

void simchip_dac8554_select(struct simchip_dac8554 *dac, int selected)
{
	// Only the change from high to low clears the shift state, so selecting again in mid-frame
	// keeps the bits already taken.
	if (selected && !dac->selected) {
		dac->shift = 0;
		dac->shifted = 0;
		dac->line = 0;
	}
	dac->selected = selected ? 1 : 0;
}

uint8_t simchip_dac8554_clock(struct simchip_dac8554 *dac, uint8_t in,
			      const struct simchip_trace *trace)
{
	// After 24 bits the frame takes no more, so a second word needs a deselect and a new select.
	if (!dac->selected || dac->shifted >= 24)
		return 0;
	// The first byte ends up highest: 0x10, 0x80, 0x00 build 0x108000.
	dac->shift = (dac->shift << 8 | in) & 0xFFFFFFU;
	dac->shifted = (uint8_t)(dac->shifted + 8);
	if (dac->shifted != 24)
		return 0;
	if (trace)
		simchip_trace_dac8554_word(trace, dac->shift);
	simchip_dac8554_write(dac, dac->shift);
	return 0;
}

void simchip_dac8554_exchange(struct simchip_dac8554 *dac,
			      const uint8_t *tx, uint32_t tx_len,
			      uint8_t *rx, uint32_t rx_len)
{
	uint32_t i;

	simchip_dac8554_select(dac, 1);
	for (i = 0; i < tx_len || i < rx_len; ++i) {
		// A short tx is padded with zeros up to rx_len, so 2 bytes sent with 3 to receive still
		// complete a word. tx[i] is read before rx[i] is written, which lets both be one buffer.
		const uint8_t out = simchip_dac8554_clock(dac, i < tx_len ? tx[i] : 0, NULL);

		if (i < rx_len)
			rx[i] = out;
	}
	simchip_dac8554_select(dac, 0);
}

const char *simchip_dac8554_invalid(const struct simchip_dac8554 *dac)
{
	uint32_t ch;

	// buffer_pd and power_mode need no check, as they are masked wherever they are read here.
	for (ch = 0; ch < SIMCHIP_DAC8554_CHANNELS; ++ch)
		if (dac->powered_down[ch] > 1)
			return "DAC power-down flag out of range";
	/* Bits come in whole bytes: 0, 8, 16 or 24 of the word. */
	if (dac->selected > 1 || dac->shifted > 24 || dac->shifted % 8U != 0)
		return "chip frame state out of range";
	return NULL;
}

void simchip_dac8554_repair(struct simchip_dac8554 *dac)
{
	uint32_t ch;

	for (ch = 0; ch < SIMCHIP_DAC8554_CHANNELS; ++ch)
		if (dac->powered_down[ch] > 1)
			dac->powered_down[ch] = 1;
	// Uses the same test as simchip_dac8554_invalid, so a repaired state passes it. The old
	// `shift` value can stay because the next select clears it.
	if (dac->selected > 1 || dac->shifted > 24 || dac->shifted % 8U != 0) {
		dac->selected = 0;
		dac->shifted = 0;
	}
}
