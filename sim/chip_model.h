/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/*
 * Frame logic of the DAC8554 and ADS1158 models, shared by the user-space
 * simulator (compiled as C++) and the spidev_sim kernel module (compiled as
 * C). Plain data and pure functions: no allocation, no floating point, no
 * library calls. Each exchange sees one full-duplex transfer: the bytes the
 * host clocks out and the buffer to fill with what the chip clocks back.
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

/* --- DAC8554 ---------------------------------------------------------- */

#define SIMCHIP_DAC_CHANNELS 4U

struct simchip_dac8554 {
	uint16_t buffer[4];		/* input buffers A..D */
	uint16_t output[4];		/* DAC registers driving the pins */
	uint8_t powered_down[4];
	uint32_t words;			/* input words received */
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
 * A transfer: the first three bytes form the input word; a shorter transfer
 * changes nothing and bytes after the third are ignored. MISO reads zeros.
 * tx and rx may be the same buffer.
 */
static inline void simchip_dac_exchange(struct simchip_dac8554 *dac,
					const uint8_t *tx, uint32_t tx_len,
					uint8_t *rx, uint32_t rx_len)
{
	uint32_t i;

	if (tx_len >= 3)
		simchip_dac_write(dac, (uint32_t)tx[0] << 16 |
				  (uint32_t)tx[1] << 8 | tx[2]);
	for (i = 0; i < rx_len; ++i)
		rx[i] = 0;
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
};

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

#define SIMCHIP_UNWIRED 0xFFU

/*
 * What the DAC8554 drives into the ADS1158: wires[ch] names the ADC input
 * (0..15, AIN0..AIN15) that DAC output ch drives, or SIMCHIP_UNWIRED.
 */
struct simchip_wiring {
	const struct simchip_dac8554 *dac;
	uint8_t wires[4];
};

/* Counts channel ID `id` converts to: a wired input reads its output. */
static inline int16_t simchip_adc_input(const struct simchip_ads1158 *adc,
					const struct simchip_wiring *wiring,
					uint8_t id)
{
	uint32_t ch;

	if (wiring && wiring->dac)
		for (ch = 0; ch < SIMCHIP_DAC_CHANNELS; ++ch)
			if (wiring->wires[ch] < SIMCHIP_ADC_INPUTS &&
			    SIMCHIP_ADC_FIRST_SINGLE_ENDED_ID + wiring->wires[ch] == id)
				return simchip_wire_counts(wiring->dac->output[ch]);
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

/*
 * A transfer. A conversion started by the pulse of an earlier frame
 * completes once `wait` further frames have been answered; a read command
 * clocks out the status byte, then the result high byte first, with NEW
 * shown once per result. wiring may be NULL (nothing drives the inputs).
 * tx and rx may be the same buffer.
 */
static inline void simchip_adc_exchange_wired(struct simchip_ads1158 *adc,
					      const struct simchip_wiring *wiring,
					      const uint8_t *tx, uint32_t tx_len,
					      uint8_t *rx, uint32_t rx_len)
{
	uint32_t read_at = tx_len;	/* index of the read command, if any */
	uint8_t reply[3];
	uint32_t i;

	if (tx_len == 0) {
		for (i = 0; i < rx_len; ++i)
			rx[i] = 0;
		return;	/* no chip select cycle, nothing happens */
	}

	if (adc->converting) {
		if (adc->waiting == 0)
			simchip_adc_complete(adc, wiring);
		else
			--adc->waiting;
	}

	for (i = 0; i < tx_len; ++i) {
		const uint32_t command = (uint32_t)tx[i] >> 5;

		if (command == SIMCHIP_ADS_PULSE_CONVERT >> 5) {
			if (!adc->converting && simchip_adc_scan_length(adc) != 0) {
				adc->converting = 1;
				adc->waiting = adc->wait;
			}
		} else {
			if (command == SIMCHIP_ADS_READ_REGISTER_FORMAT >> 5)
				read_at = i;
			break;	/* a read, or a command the model ignores */
		}
	}

	for (i = 0; i < rx_len; ++i)
		rx[i] = 0;
	if (read_at == tx_len)
		return;
	/* The rest of the frame clocks out the data. */
	reply[0] = adc->status;
	reply[1] = (uint8_t)((uint16_t)adc->result >> 8);
	reply[2] = (uint8_t)((uint16_t)adc->result & 0xFFU);
	for (i = 0; i < 3 && read_at + 1 + i < rx_len; ++i)
		rx[read_at + 1 + i] = reply[i];
	if (read_at + 1 < rx_len)
		adc->status = (uint8_t)(adc->status & ~SIMCHIP_ADS_STATUS_NEW);
}

static inline void simchip_adc_exchange(struct simchip_ads1158 *adc,
					const uint8_t *tx, uint32_t tx_len,
					uint8_t *rx, uint32_t rx_len)
{
	simchip_adc_exchange_wired(adc, (const struct simchip_wiring *)0,
				   tx, tx_len, rx, rx_len);
}

/* --- Text forms of the settings (sysfs files, configuration) ------------- */

static inline int simchip_is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\n';
}

/*
 * "8 9 10": decimal channel IDs 0..31 separated by blanks, 1 to 32 of them.
 * Returns how many went into scan, or 0 when the text is no such list.
 */
static inline uint32_t simchip_parse_scan(const char *text, uint32_t len,
					  uint8_t scan[32])
{
	uint32_t count = 0;
	uint32_t i = 0;

	for (;;) {
		uint32_t id = 0;
		uint32_t digits = 0;

		while (i < len && simchip_is_blank(text[i]))
			++i;
		if (i == len)
			return count;
		while (i < len && text[i] >= '0' && text[i] <= '9' && digits < 3) {
			id = id * 10 + (uint32_t)(text[i] - '0');
			++i;
			++digits;
		}
		if (digits == 0 || id >= SIMCHIP_ADC_IDS || count == SIMCHIP_ADC_IDS ||
		    (i < len && !simchip_is_blank(text[i])))
			return 0;
		scan[count++] = (uint8_t)id;
	}
}

/*
 * "A=AIN0,B=AIN5": DAC outputs A..D each wired to one ADC input AIN0..AIN15,
 * no output named twice and no input driven by two outputs; empty text (or
 * a lone line end) wires nothing. Fills wires and returns 1, or returns 0
 * when the text is no such list.
 */
static inline int simchip_parse_wires(const char *text, uint32_t len,
				      uint8_t wires[4])
{
	uint32_t driven = 0;
	uint32_t i = 0;
	uint32_t ch;

	for (ch = 0; ch < SIMCHIP_DAC_CHANNELS; ++ch)
		wires[ch] = SIMCHIP_UNWIRED;
	if (len != 0 && text[len - 1] == '\n')
		--len;
	while (i < len) {
		uint32_t ain = 0;
		uint32_t digits = 0;

		if (len - i < 6 || text[i] < 'A' || text[i] > 'D' || text[i + 1] != '=' ||
		    text[i + 2] != 'A' || text[i + 3] != 'I' || text[i + 4] != 'N')
			return 0;
		ch = (uint32_t)(text[i] - 'A');
		i += 5;
		while (i < len && text[i] >= '0' && text[i] <= '9' && digits < 2) {
			ain = ain * 10 + (uint32_t)(text[i] - '0');
			++i;
			++digits;
		}
		if (digits == 0 || ain >= SIMCHIP_ADC_INPUTS ||
		    wires[ch] != SIMCHIP_UNWIRED || (driven & (1U << ain)) != 0)
			return 0;
		wires[ch] = (uint8_t)ain;
		driven |= 1U << ain;
		if (i < len) {
			if (text[i] != ',' || i + 1 == len)
				return 0;
			++i;
		}
	}
	return 1;
}

#endif /* SIMCHIP_CHIP_MODEL_H */
