// SPDX-License-Identifier: GPL-2.0-only OR MIT
/* The settings grammar: the text forms of the board's settings, for sysfs files and launcher options. */
#include "grammar.h"
#include "ads1158.h"
#include "dac8554.h"
#include "wiring.h"

/* The length of a text without its one line end. */
static uint32_t simchip_text_length(const char *text, uint32_t len)
{
	return len != 0 && text[len - 1] == '\n' ? len - 1 : len;
}

/*
 * A number without sign at the start of text[0..len), at most `max`: how
 * many characters it takes, or 0 when no digit starts there, it has a
 * leading zero or it is larger than max. It ends before the first
 * character that is no digit.
 */
static uint32_t simchip_text_digits(const char *text, uint32_t len,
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

int simchip_parse_number(const char *text, uint32_t len, int64_t min,
			 int64_t max, int64_t *value)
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
 * An ADS1158 channel at the start of text[0..len), an ID or an input name:
 * how many characters it takes (0 when none is there) and its channel ID.
 */
static uint32_t simchip_parse_ads1158_channel(const char *text, uint32_t len,
					      uint8_t *id)
{
	uint32_t n = 0;
	uint32_t used;

	if (len >= 3 && text[0] == 'A' && text[1] == 'I' && text[2] == 'N') {
		used = simchip_text_digits(text + 3, len - 3,
					   SIMCHIP_ADS1158_INPUTS - 1, &n);
		if (used == 0)
			return 0;
		*id = (uint8_t)(SIMCHIP_ADS1158_FIRST_SINGLE_ENDED_ID + n);
		return 3 + used;
	}
	used = simchip_text_digits(text, len, SIMCHIP_ADS1158_IDS - 1, &n);
	if (used != 0)
		*id = (uint8_t)n;
	return used;
}

uint32_t simchip_parse_scan(const char *text, uint32_t len, uint8_t scan[32])
{
	const uint32_t n = simchip_text_length(text, len);
	uint32_t count = 0;
	uint32_t i = 0;
	uint32_t used;

	for (;;) {
		if (count == SIMCHIP_ADS1158_IDS)
			return 0;
		used = simchip_parse_ads1158_channel(text + i, n - i, &scan[count]);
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

int simchip_parse_wires(const char *text, uint32_t len, uint8_t source[16])
{
	const uint32_t n = simchip_text_length(text, len);
	uint32_t input = 0;
	uint32_t i = 0;
	uint32_t used;

	for (input = 0; input < SIMCHIP_ADS1158_INPUTS; ++input)
		source[input] = SIMCHIP_UNWIRED;
	if (n == 0)
		return 1;
	for (;;) {
		if (n - i < 6 || text[i] < 'A' || text[i] > 'D' ||
		    text[i + 1] != '=' || text[i + 2] != 'A' ||
		    text[i + 3] != 'I' || text[i + 4] != 'N')
			return 0;
		used = simchip_text_digits(text + i + 5, n - i - 5,
					   SIMCHIP_ADS1158_INPUTS - 1, &input);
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

int simchip_parse_temperature(const char *text, uint32_t len, int32_t min,
			      int32_t max, int32_t *centi)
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
			char c = '0';	/* one decimal: the second is 0 */

			if (i + used < n)
				c = text[i + used];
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

/* Writes v (0..99) at out[at]; returns where the text goes on. */
static uint32_t simchip_text_put_small(char *out, uint32_t at, uint32_t v)
{
	if (v >= 10)
		out[at++] = (char)('0' + v / 10);
	out[at++] = (char)('0' + v % 10);
	return at;
}

uint32_t simchip_format_scan(const uint8_t scan[32], uint32_t count, char *out)
{
	uint32_t at = 0;
	uint32_t i;

	if (count > SIMCHIP_ADS1158_IDS)
		count = SIMCHIP_ADS1158_IDS;
	for (i = 0; i < count; ++i) {
		if (i != 0)
			out[at++] = ' ';
		at = simchip_text_put_small(out, at, scan[i] & (SIMCHIP_ADS1158_IDS - 1));
	}
	out[at] = '\0';
	return at;
}

uint32_t simchip_format_wires(const uint8_t source[16], char *out)
{
	uint32_t at = 0;
	uint32_t input;
	int ch;

	for (ch = 0; ch < (int)SIMCHIP_DAC8554_CHANNELS; ++ch) {
		for (input = 0; input < SIMCHIP_ADS1158_INPUTS; ++input) {
			if (simchip_wire_output(source, input) != ch)
				continue;
			if (at != 0)
				out[at++] = ',';
			out[at++] = simchip_dac8554_registers[ch].name[0];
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

uint32_t simchip_format_temperature(int32_t centi, char *out)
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

uint32_t simchip_ads1158_format_registers(const struct simchip_ads1158 *adc,
					  char *out)
{
	static const char hex[] = "0123456789ABCDEF";
	const char *name;
	uint32_t at = 0;
	uint32_t reg;
	uint8_t value;

	for (reg = 0; reg < SIMCHIP_ADS1158_REGISTERS; ++reg) {
		if (reg != 0)
			out[at++] = ' ';
		for (name = simchip_ads1158_registers[reg].name; *name; ++name)
			out[at++] = *name;
		value = simchip_ads1158_register(adc, reg);
		out[at++] = '=';
		out[at++] = '0';
		out[at++] = 'x';
		out[at++] = hex[value >> 4];
		out[at++] = hex[value & 15U];
	}
	out[at] = '\0';
	return at;
}
