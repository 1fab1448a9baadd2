// SPDX-License-Identifier: GPL-2.0-only OR MIT
/* The frame dispatch: what sits on a chip select, and its select, clock and transfer. */
#include "bus.h"
#include "ads1158.h"
#include "controller.h"
#include "dac8554.h"
#include "trace.h"
#include "wiring.h"

void simchip_select(const struct simchip_target *t, int selected)
{
	if (t->kind == SIMCHIP_DAC8554 && t->dac) {
		if (!selected && t->trace)
			simchip_trace_dac8554_frame_end(t->trace, t->dac);
		simchip_dac8554_select(t->dac, selected);
	} else if (t->kind == SIMCHIP_ADS1158 && t->adc) {
		if (!selected && t->trace)
			simchip_trace_ads1158_frame_end(t->trace, t->adc);
		simchip_ads1158_select(t->adc, selected);
	}
}

/*
 * A byte on the wire of the target; `skew` is how the transfer's SPI mode
 * meets the chip's sampling edge (simchip_skew).
 */
static uint8_t simchip_clock(const struct simchip_target *t, uint32_t skew,
			     uint8_t in, uint64_t start_ns, uint64_t end_ns)
{
	uint8_t out;

	switch (t->kind) {
	case SIMCHIP_DAC8554:
		if (!t->dac)
			return 0;
		if (t->dac->selected && skew == SIMCHIP_SKEW_IN)
			in = simchip_late_byte(&t->dac->line, in);
		if (t->dac_time) {
			uint16_t before[4];
			uint32_t ch;

			for (ch = 0; ch < 4; ++ch)
				before[ch] = t->dac->output[ch];
			out = simchip_dac8554_clock(t->dac, in, t->trace);
			simchip_dac8554_moved(t->dac, t->dac_time, before, end_ns);
			return out;
		}
		return simchip_dac8554_clock(t->dac, in, t->trace);	/* MISO undriven: low */
	case SIMCHIP_ADS1158:
		if (!t->adc || !t->adc->selected)
			return 0;
		if (skew == SIMCHIP_SKEW_IN)
			in = simchip_late_byte(&t->adc->line_in, in);
		out = simchip_ads1158_clock_at(t->adc, t->adc_time, t->wiring, in, start_ns,
					       end_ns, t->trace);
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

void simchip_transfer(const struct simchip_target *t, const uint8_t *tx,
		      uint8_t *rx, uint32_t len, uint32_t bits)
{
	const uint32_t size = simchip_word_size(bits);
	const uint32_t on_wire = (bits + 7) / 8;
	/* the DAC8554 samples on falling edges, the ADS1158 on rising ones */
	const uint32_t skew = simchip_skew(t->mode, t->kind == SIMCHIP_DAC8554);
	const uint32_t whole = t->whole_len > len ? t->whole_len : len;
	const uint32_t bytes = whole / size * on_wire;
	/*
	 * Byte b of the whole transfer starts at start_ns + wire_ns * b /
	 * bytes (rounded down): stepped by the quotient, its remainder carried.
	 */
	uint32_t step_rem = 0;
	uint64_t step = 0;
	uint32_t rem = 0;
	uint64_t from = t->start_ns;
	uint32_t at;
	uint32_t j;

	if ((t->adc_time || t->dac_time) && bytes) {
		step = simchip_div_u64_rem(t->wire_ns, bytes, &step_rem);
		from += simchip_div_u64_rem(t->wire_ns * ((uint64_t)(t->at / size) * on_wire),
					    bytes, &rem);
	}
	for (at = 0; at + size <= len; at += size) {
		uint8_t in[4] = { 0, 0, 0, 0 };
		uint8_t out[4] = { 0, 0, 0, 0 };

		for (j = 0; j < on_wire && tx; ++j)
			in[j] = tx[at + simchip_wire_byte(bits, j)];
		for (j = 0; j < on_wire; ++j) {
			uint64_t to = from + step;

			rem += step_rem;
			if (rem >= bytes) {
				rem -= bytes;
				++to;
			}
			out[j] = simchip_clock(t, skew, in[j], from, to);
			from = to;
		}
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
