// SPDX-License-Identifier: GPL-2.0-only OR MIT
/* The decoded trace: what a chip understood of the bits it was clocked, one line per event. */
#include "trace.h"
#include "ads1158.h"
#include "dac8554.h"

void simchip_text_put(struct simchip_text *t, const char *s)
{
	while (*s && t->len < SIMCHIP_TRACE_LINE_MAX)
		t->text[t->len++] = *s++;
}

void simchip_text_hex(struct simchip_text *t, uint32_t v, uint32_t digits)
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
static void simchip_text_dec(struct simchip_text *t, uint32_t v)
{
	char s[3] = { 0, 0, 0 };

	s[0] = (char)('0' + (v / 10) % 10);
	s[1] = (char)('0' + v % 10);
	simchip_text_put(t, v >= 10 ? s : s + 1);
}

/* v in decimal. */
static void simchip_text_u64(struct simchip_text *t, uint64_t v)
{
	char s[21];
	uint32_t i = sizeof(s) - 1;
	uint32_t digit;

	s[i] = '\0';
	do {
		v = simchip_div_u64_rem(v, 10, &digit);
		s[--i] = (char)('0' + digit);
	} while (v && i > 0);
	simchip_text_put(t, s + i);
}

static void simchip_trace_emit(const struct simchip_trace *trace,
			       const struct simchip_text *t)
{
	trace->line(trace->ctx, t->text, t->len);
}

/* --- DAC8554 ---------------------------------------------------------- */

/*
 * An input word as the trace tells it (see simchip_dac8554_write):
 *   DAC B <- 0x8000, update B          LD 01
 *   DAC B <- 0x8000, buffer only       LD 00
 *   DAC B <- 0x8000, update all        LD 10
 *   DAC all <- 0x8000, update all      LD 11, DB18 set (broadcast data)
 *   DAC update all from buffers        LD 11, DB18 clear (broadcast)
 * with "power-down 1k", "power-down 100k" or "power-down hi-z" for the
 * data of a word with PD0 set, and ", address N: ignored" after a word for
 * another address (1..3) that is no broadcast.
 */
void simchip_trace_dac8554_word(const struct simchip_trace *trace, uint32_t word)
{
	const char *channel =
		simchip_dac8554_registers[simchip_dac8554_word_channel(word)].name;
	const uint32_t load = simchip_dac8554_word_load(word);
	const uint32_t address = simchip_dac8554_word_address(word);
	struct simchip_text t;

	t.len = 0;
	if (load == 3 && !(word >> 18 & 1U)) {
		simchip_text_put(&t, "DAC update all from buffers");
		simchip_trace_emit(trace, &t);
		return;
	}
	simchip_text_put(&t, "DAC ");
	simchip_text_put(&t, load == 3 ? "all" : channel);
	simchip_text_put(&t, " <- ");
	if (simchip_dac8554_word_power_down(word)) {
		simchip_text_put(&t, "power-down ");
		simchip_text_put(&t, simchip_dac8554_pd_name(word >> 14));
	} else {
		simchip_text_hex(&t, simchip_dac8554_word_data(word), 4);
	}
	simchip_text_put(&t, load == 0 ? ", buffer only" :
			 load == 1 ? ", update " : ", update all");
	if (load == 1)
		simchip_text_put(&t, channel);
	if (load != 3 && address != 0) {
		simchip_text_put(&t, ", address ");
		simchip_text_dec(&t, address);
		simchip_text_put(&t, ": ignored");
	}
	simchip_trace_emit(trace, &t);
}

void simchip_trace_dac8554_frame_end(const struct simchip_trace *trace,
				     const struct simchip_dac8554 *dac)
{
	struct simchip_text t;

	if (!dac->selected || dac->shifted == 0 || dac->shifted >= 24)
		return;
	t.len = 0;
	simchip_text_put(&t, "DAC frame ended after ");
	simchip_text_dec(&t, dac->shifted);
	simchip_text_put(&t, " bits: ignored");
	simchip_trace_emit(trace, &t);
}

/* --- ADS1158 ---------------------------------------------------------- */

void simchip_text_ads1158_channel(struct simchip_text *t, uint32_t id)
{
	static const char *const internal[] = {
		"OFFSET", "", "VCC", "TEMP", "GAIN", "REF",
	};

	id &= SIMCHIP_ADS1158_IDS - 1;
	if (id < SIMCHIP_ADS1158_FIRST_SINGLE_ENDED_ID) {
		simchip_text_put(t, "DIFF");
		simchip_text_dec(t, id);
	} else if (id < SIMCHIP_ADS1158_ID_OFFSET) {
		simchip_text_put(t, "AIN");
		simchip_text_dec(t, id - SIMCHIP_ADS1158_FIRST_SINGLE_ENDED_ID);
	} else if (id <= SIMCHIP_ADS1158_ID_REF && id != 0x19U) {
		simchip_text_put(t, internal[id - SIMCHIP_ADS1158_ID_OFFSET]);
	} else {
		simchip_text_hex(t, id, 2);
	}
}

void simchip_text_ads1158_register(struct simchip_text *t, uint32_t reg)
{
	if (reg < SIMCHIP_ADS1158_REGISTERS)
		simchip_text_put(t, simchip_ads1158_registers[reg].name);
	else
		simchip_text_hex(t, reg, 2);
}

void simchip_text_ads1158_data(struct simchip_text *t, uint8_t status,
			       int16_t result, int with_code)
{
	simchip_text_ads1158_channel(t, status & SIMCHIP_ADS1158_STATUS_ID);
	if (status & SIMCHIP_ADS1158_STATUS_NEW)
		simchip_text_put(t, " NEW");
	if (status & SIMCHIP_ADS1158_STATUS_OVF)
		simchip_text_put(t, " OVF");
	if (status & SIMCHIP_ADS1158_STATUS_SUPPLY)
		simchip_text_put(t, " SUPPLY");
	if (with_code) {
		simchip_text_put(t, " ");
		simchip_text_hex(t, (uint16_t)result, 4);
	} else {
		simchip_text_put(t, " (status only)");
	}
}

void simchip_trace_ads1158(const struct simchip_trace *trace, const char *what)
{
	struct simchip_text t;

	t.len = 0;
	simchip_text_put(&t, "ADS ");
	simchip_text_put(&t, what);
	simchip_trace_emit(trace, &t);
}

void simchip_trace_ads1158_byte(const struct simchip_trace *trace, uint8_t in,
				const char *what)
{
	struct simchip_text t;

	t.len = 0;
	simchip_text_put(&t, "ADS ");
	simchip_text_hex(&t, in, 2);
	simchip_text_put(&t, what);
	simchip_trace_emit(trace, &t);
}

void simchip_trace_ads1158_read_command(const struct simchip_trace *trace,
					const struct simchip_ads1158 *adc)
{
	struct simchip_text t;

	t.len = 0;
	simchip_text_put(&t, "ADS read command: ");
	simchip_text_ads1158_data(&t, adc->status, adc->result,
				  (adc->command & SIMCHIP_ADS1158_MUL) != 0);
	simchip_trace_emit(trace, &t);
}

void simchip_trace_ads1158_register(const struct simchip_trace *trace,
				    uint32_t command, uint32_t reg, uint8_t value)
{
	const int read = command == SIMCHIP_ADS1158_CMD_REG_READ;
	struct simchip_text t;

	t.len = 0;
	simchip_text_put(&t, read ? "ADS RREG " : "ADS WREG ");
	simchip_text_ads1158_register(&t, reg);
	simchip_text_put(&t, read ? " -> " : " <- ");
	simchip_text_hex(&t, value, 2);
	simchip_trace_emit(trace, &t);
}

void simchip_trace_ads1158_direct(const struct simchip_trace *trace,
				  const struct simchip_ads1158 *adc)
{
	struct simchip_text t;

	t.len = 0;
	simchip_text_put(&t, "ADS read: ");
	if (adc->direct_read) {
		simchip_text_put(&t, "read before, zeros");
	} else {
		simchip_text_ads1158_data(&t, adc->status, adc->result, 1);
		if (!(adc->regs[SIMCHIP_ADS1158_CONFIG0] & SIMCHIP_ADS1158_CONFIG0_STAT))
			simchip_text_put(&t, ", no status byte");
	}
	simchip_trace_emit(trace, &t);
}

void simchip_trace_ads1158_frame_end(const struct simchip_trace *trace,
				     const struct simchip_ads1158 *adc)
{
	const uint32_t command = (uint32_t)adc->command >> 5;
	struct simchip_text t;

	if (!adc->selected || adc->phase != SIMCHIP_ADS1158_FRAME_DATA)
		return;
	t.len = 0;
	if (command == SIMCHIP_ADS1158_CMD_READ && adc->sent == 0) {
		simchip_text_put(&t, "ADS read command");
	} else if ((command == SIMCHIP_ADS1158_CMD_REG_READ ||
		    command == SIMCHIP_ADS1158_CMD_REG_WRITE) &&
		   adc->address == (adc->command & 0x0FU)) {
		simchip_text_put(&t, command == SIMCHIP_ADS1158_CMD_REG_READ ?
				 "ADS RREG " : "ADS WREG ");
		simchip_text_ads1158_register(&t, adc->address);
	} else {
		return;
	}
	simchip_text_put(&t, ": CS rose before the data");
	simchip_trace_emit(trace, &t);
}

/* "ADS 43375 ns: " */
static void simchip_text_ads1158_at(struct simchip_text *t, uint64_t ns)
{
	t->len = 0;
	simchip_text_put(t, "ADS ");
	simchip_text_u64(t, ns);
	simchip_text_put(t, " ns: ");
}

void simchip_trace_ads1158_conversion(const struct simchip_trace *trace,
				      const struct simchip_ads1158 *adc,
				      uint64_t ns, int done)
{
	struct simchip_text t;

	if (!trace->times)
		return;
	simchip_text_ads1158_at(&t, ns);
	if (done) {
		simchip_text_put(&t, "converted ");
		simchip_text_ads1158_data(&t, adc->status, adc->result, 1);
	} else {
		simchip_text_put(&t, "converting ");
		if (adc->regs[SIMCHIP_ADS1158_CONFIG0] & SIMCHIP_ADS1158_CONFIG0_MUXMOD)
			simchip_text_put(&t, "MUXSCH");
		else
			simchip_text_ads1158_channel(&t, adc->scan[adc->scan_position %
					SIMCHIP_ADS1158_IDS] & (SIMCHIP_ADS1158_IDS - 1));
	}
	simchip_trace_emit(trace, &t);
}

void simchip_trace_ads1158_at(const struct simchip_trace *trace,
			      uint64_t ns, const char *what)
{
	struct simchip_text t;

	if (!trace->times)
		return;
	simchip_text_ads1158_at(&t, ns);
	simchip_text_put(&t, what);
	simchip_trace_emit(trace, &t);
}
