// SPDX-License-Identifier: GPL-2.0-only OR MIT
/* The ADS1158: its registers, commands, conversions, internal readings and frames. */
#include "ads1158.h"
#include "controller.h"
#include "dac8554.h"
#include "trace.h"
#include "waveform.h"
#include "wiring.h"

/*
 * The register map (SBAS429): one row a register, the only place its reset
 * value and writable bits are given. The bits, MSB first (those shown as 0
 * read 0 whatever is written, which the writable masks say):
 *   CONFIG0  0 SPIRST MUXMOD BYPAS CLKENB CHOP STAT 0
 *   CONFIG1  IDLMOD DLY2 DLY1 DLY0 SBCS1 SBCS0 DRATE1 DRATE0
 *   MUXSCH   AINP3..AINP0 AINN3..AINN0 (fixed-channel mode)
 *   MUXDIF   DIFF7..DIFF0
 *   MUXSG0   AIN7..AIN0
 *   MUXSG1   AIN15..AIN8
 *   SYSRED   0 0 REF GAIN TEMP VCC 0 OFFSET
 *   GPIOC    CIO7..CIO0, 1 = input
 *   GPIOD    DIO7..DIO0
 *   ID       read-only
 */
const struct simchip_ads1158_reg
	simchip_ads1158_registers[SIMCHIP_ADS1158_REGISTERS] = {
	{ SIMCHIP_ADS1158_CONFIG0, 0x0A, 0x7E, "CONFIG0", "SBAS429 register map, CONFIG0: configuration register 0" },
	{ SIMCHIP_ADS1158_CONFIG1, 0x83, 0xFF, "CONFIG1", "SBAS429 register map, CONFIG1: configuration register 1" },
	{ SIMCHIP_ADS1158_MUXSCH, 0x00, 0xFF, "MUXSCH", "SBAS429 register map, MUXSCH: fixed-channel multiplexer" },
	{ SIMCHIP_ADS1158_MUXDIF, 0x00, 0xFF, "MUXDIF", "SBAS429 register map, MUXDIF: differential channel select" },
	{ SIMCHIP_ADS1158_MUXSG0, 0xFF, 0xFF, "MUXSG0", "SBAS429 register map, MUXSG0: single-ended channel select 0" },
	{ SIMCHIP_ADS1158_MUXSG1, 0xFF, 0xFF, "MUXSG1", "SBAS429 register map, MUXSG1: single-ended channel select 1" },
	{ SIMCHIP_ADS1158_SYSRED, 0x00, 0x3D, "SYSRED", "SBAS429 register map, SYSRED: system reading select" },
	{ SIMCHIP_ADS1158_GPIOC, 0xFF, 0xFF, "GPIOC", "SBAS429 register map, GPIOC: GPIO configuration" },
	{ SIMCHIP_ADS1158_GPIOD, 0x00, 0xFF, "GPIOD", "SBAS429 register map, GPIOD: GPIO data" },
	{ SIMCHIP_ADS1158_ID, 0x9B, 0x00, "ID", "SBAS429 register map, ID: device ID (read-only)" },
};

uint32_t simchip_ads1158_selected(const struct simchip_ads1158 *adc)
{
	return (uint32_t)adc->regs[SIMCHIP_ADS1158_MUXDIF] |
	       (uint32_t)adc->regs[SIMCHIP_ADS1158_MUXSG0] << 8 |
	       (uint32_t)adc->regs[SIMCHIP_ADS1158_MUXSG1] << 16 |
	       ((uint32_t)adc->regs[SIMCHIP_ADS1158_SYSRED] &
		simchip_ads1158_registers[SIMCHIP_ADS1158_SYSRED].writable) << 24;
}

void simchip_ads1158_rescan(struct simchip_ads1158 *adc)
{
	const uint32_t selected = simchip_ads1158_selected(adc);
	uint32_t length = 0;
	uint32_t id;

	for (id = 0; id < SIMCHIP_ADS1158_IDS; ++id)
		if (selected >> id & 1U)
			adc->scan[length++] = (uint8_t)id;
	for (id = length; id < SIMCHIP_ADS1158_IDS; ++id)
		adc->scan[id] = 0;
	adc->scan_length = (uint8_t)length;
	adc->scan_position = 0;
}

uint8_t simchip_ads1158_register(const struct simchip_ads1158 *adc, uint32_t reg)
{
	if (reg >= SIMCHIP_ADS1158_REGISTERS)
		return 0;
	if (reg >= SIMCHIP_ADS1158_KEPT_REGISTERS)
		return simchip_ads1158_registers[reg].reset;
	if (reg == SIMCHIP_ADS1158_GPIOD)
		return (uint8_t)(adc->regs[reg] & ~adc->regs[SIMCHIP_ADS1158_GPIOC]);
	return (uint8_t)(adc->regs[reg] & simchip_ads1158_registers[reg].writable);
}

void simchip_ads1158_write_register(struct simchip_ads1158 *adc, uint32_t reg,
				    uint8_t value)
{
	if (reg >= SIMCHIP_ADS1158_KEPT_REGISTERS)
		return;
	adc->regs[reg] = (uint8_t)(value & simchip_ads1158_registers[reg].writable);
	if (reg >= SIMCHIP_ADS1158_MUXDIF && reg <= SIMCHIP_ADS1158_SYSRED)
		simchip_ads1158_rescan(adc);
}

/*
 * The RESET command: the registers take their reset values (the scan
 * all sixteen single-ended inputs from the top), a running conversion
 * stops and the data read so far is cleared.
 */
static void simchip_ads1158_reset_registers(struct simchip_ads1158 *adc)
{
	uint32_t reg;

	for (reg = 0; reg < SIMCHIP_ADS1158_KEPT_REGISTERS; ++reg)
		adc->regs[reg] = simchip_ads1158_registers[reg].reset;
	simchip_ads1158_rescan(adc);
	adc->converting = 0;
	adc->waiting = 0;
	adc->status = 0;
	adc->result = 0;
	adc->direct_read = 0;
}

void simchip_ads1158_reset(struct simchip_ads1158 *adc)
{
	uint32_t i;

	for (i = 0; i < SIMCHIP_ADS1158_IDS; ++i)
		adc->value[i] = 0;
	simchip_ads1158_reset_registers(adc);
	adc->wait = 0;
	adc->selected = 0;
	adc->phase = SIMCHIP_ADS1158_FRAME_IDLE;
	adc->sent = 0;
	adc->command = 0;
	adc->address = 0;
	adc->line_in = 0;
	adc->line_out = SIMCHIP_LINE_NONE;
	adc->supply_mv = SIMCHIP_ADS1158_SUPPLY_MV;
	adc->reference_mv = SIMCHIP_ADS1158_REFERENCE_MV;
	adc->temperature_cc = SIMCHIP_ADS1158_TEMPERATURE_CC;
}

/*
 * The channel IDs a multiplexer register bit selects for the auto-scan, bit
 * n for ID n, as simchip_ads1158_selected reads them: all of MUXDIF, MUXSG0
 * and MUXSG1, and SYSRED's writable bits (so not 19h, 1Eh and 1Fh).
 */
static uint32_t simchip_ads1158_scannable(void)
{
	return 0xFFFFFFU |
	       (uint32_t)simchip_ads1158_registers[SIMCHIP_ADS1158_SYSRED].writable << 24;
}

uint32_t simchip_ads1158_scan_selection(const uint8_t *ids, uint32_t count,
					uint32_t *selected)
{
	uint32_t mask = 0;
	uint32_t i;
	uint32_t id;

	for (i = 0; i < count; ++i) {
		id = ids[i];
		if (id >= SIMCHIP_ADS1158_IDS || !(simchip_ads1158_scannable() >> id & 1U))
			return id;
		mask |= 1U << id;
	}
	*selected = mask;
	return SIMCHIP_ADS1158_IDS;
}

void simchip_ads1158_select_channels(struct simchip_ads1158 *adc,
				     uint32_t selected)
{
	selected &= simchip_ads1158_scannable();
	adc->regs[SIMCHIP_ADS1158_MUXDIF] = (uint8_t)(selected & 0xFFU);
	adc->regs[SIMCHIP_ADS1158_MUXSG0] = (uint8_t)(selected >> 8 & 0xFFU);
	adc->regs[SIMCHIP_ADS1158_MUXSG1] = (uint8_t)(selected >> 16 & 0xFFU);
	adc->regs[SIMCHIP_ADS1158_SYSRED] = (uint8_t)(selected >> 24 & 0xFFU);
	simchip_ads1158_rescan(adc);
	adc->converting = 0;
	adc->waiting = 0;
}

/* x / d rounded to the nearest, halves away from zero; d > 0. */
static int32_t simchip_div_round(int32_t x, uint32_t d)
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
static int32_t simchip_ads1158_internal(const struct simchip_ads1158 *adc,
					uint32_t id)
{
	int32_t microvolts;

	switch (id) {
	case SIMCHIP_ADS1158_ID_VCC:
		if (adc->supply_mv < SIMCHIP_ADS1158_SUPPLY_LOW_MV)
			return 0;
		return simchip_div_round((int32_t)adc->supply_mv * 3072, 1000);
	case SIMCHIP_ADS1158_ID_TEMP:
		microvolts = 168000 +
			simchip_div_round(((int32_t)adc->temperature_cc - 2500) * 563, 100);
		if (adc->reference_mv == 0)
			return microvolts > 0 ? 0x8000 : microvolts < 0 ? -0x8001 : 0;
		/* microvolts x 7800h / (reference_mv x 1000), in 32 bits */
		return simchip_div_round(microvolts * 3072, (uint32_t)adc->reference_mv * 100U);
	case SIMCHIP_ADS1158_ID_GAIN:
		return 0x7800;
	case SIMCHIP_ADS1158_ID_REF:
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
static int16_t simchip_ads1158_clip(int32_t code, uint8_t *flags)
{
	if (code >= 0x7FFF) {
		*flags |= SIMCHIP_ADS1158_STATUS_OVF;
		return 0x7FFF;
	}
	if (code <= -0x8000) {
		*flags |= SIMCHIP_ADS1158_STATUS_OVF;
		return -0x7FFF - 1;
	}
	return (int16_t)code;
}

int16_t simchip_ads1158_input_at(const struct simchip_ads1158 *adc,
				 const struct simchip_wiring *wiring, uint8_t id,
				 uint64_t ns)
{
	const uint32_t input = (uint32_t)id - SIMCHIP_ADS1158_FIRST_SINGLE_ENDED_ID;
	const struct simchip_signal *signal;
	int out;

	if (wiring && wiring->dac && id >= SIMCHIP_ADS1158_FIRST_SINGLE_ENDED_ID) {
		out = simchip_wire_output(wiring->source, input);
		if (out >= 0 && simchip_dac8554_drives(wiring->dac, (uint32_t)out))
			return simchip_wire_counts(simchip_dac8554_level(wiring->dac,
									 wiring->dac_time,
									 (uint32_t)out, ns));
	}
	if (wiring && wiring->signals && input < SIMCHIP_ADS1158_INPUTS) {
		signal = &wiring->signals[input];
		if (signal->shape != SIMCHIP_SHAPE_CONSTANT || signal->noise != 0)
			return simchip_signal_at(signal, ns);
	}
	return adc->value[id & (SIMCHIP_ADS1158_IDS - 1)];
}

int16_t simchip_ads1158_input(const struct simchip_ads1158 *adc,
			      const struct simchip_wiring *wiring, uint8_t id)
{
	struct simchip_wiring settled;

	if (!wiring)
		return simchip_ads1158_input_at(adc, NULL, id, 0);
	settled = *wiring;
	settled.dac_time = NULL;
	return simchip_ads1158_input_at(adc, &settled, id, 0);
}

/* AINp - AINn in codes (p, n = 0..15), as a pair or fixed channel converts it. */
static int32_t simchip_ads1158_pair(const struct simchip_ads1158 *adc,
				    const struct simchip_wiring *wiring,
				    uint32_t p, uint32_t n, uint64_t ns)
{
	return (int32_t)simchip_ads1158_input_at(adc, wiring,
						 (uint8_t)(SIMCHIP_ADS1158_FIRST_SINGLE_ENDED_ID +
							   (p & 15U)), ns) -
	       (int32_t)simchip_ads1158_input_at(adc, wiring,
						 (uint8_t)(SIMCHIP_ADS1158_FIRST_SINGLE_ENDED_ID +
							   (n & 15U)), ns);
}

/*
 * The code channel ID `id` converts to, before clipping: a differential pair
 * the difference of its inputs, a single-ended input its own code, an
 * internal reading its formula. The IDs the chip does not use (19h, 1Eh,
 * 1Fh) are in no scan the registers make; should a scan hold one, it reads
 * the board's value for that ID.
 */
static int32_t simchip_ads1158_channel(const struct simchip_ads1158 *adc,
				       const struct simchip_wiring *wiring,
				       uint32_t id, uint64_t ns)
{
	id &= SIMCHIP_ADS1158_IDS - 1;
	if (id < SIMCHIP_ADS1158_FIRST_SINGLE_ENDED_ID)
		return simchip_ads1158_pair(adc, wiring, 2 * id, 2 * id + 1, ns);
	if (id < SIMCHIP_ADS1158_FIRST_SINGLE_ENDED_ID + SIMCHIP_ADS1158_INPUTS)
		return simchip_ads1158_input_at(adc, wiring, (uint8_t)id, ns);
	if (id == 0x19U || id >= 0x1EU)
		return simchip_ads1158_input_at(adc, wiring, (uint8_t)id, ns);
	return simchip_ads1158_internal(adc, id);
}

/*
 * The running conversion completes. In auto-scan mode the channel at the
 * scan pointer becomes the result and the pointer moves on (after the last
 * entry back to the top); in fixed-channel mode (MUXMOD) the result is
 * MUXSCH's AINP - AINN and the status byte's channel ID reads 00h, as no ID
 * names an arbitrary pair. NEW is set, with OVF when the code clipped and
 * SUPPLY when AVDD - AVSS is below 4.3 V. The datasheet wants CHOP clear for
 * the VCC and REF readings; with it set they read 0 (the choice made here,
 * told in the trace).
 */
static void simchip_ads1158_complete(struct simchip_ads1158 *adc,
				     const struct simchip_wiring *wiring,
				     uint64_t ns, const struct simchip_trace *trace)
{
	const uint32_t length = simchip_ads1158_scan_length(adc);
	uint32_t position = adc->scan_position;
	uint8_t flags = SIMCHIP_ADS1158_STATUS_NEW;
	uint32_t id = 0;
	int32_t code;

	adc->converting = 0;
	if (adc->regs[SIMCHIP_ADS1158_CONFIG0] & SIMCHIP_ADS1158_CONFIG0_MUXMOD) {
		code = simchip_ads1158_pair(adc, wiring,
					    (uint32_t)adc->regs[SIMCHIP_ADS1158_MUXSCH] >> 4,
					    adc->regs[SIMCHIP_ADS1158_MUXSCH] & 15U, ns);
	} else {
		if (length == 0)
			return;	/* nothing to convert: the status stays as it is */
		if (position >= length)
			position = 0;
		id = adc->scan[position] & (SIMCHIP_ADS1158_IDS - 1);
		code = simchip_ads1158_channel(adc, wiring, id, ns);
		adc->scan_position = (uint8_t)((position + 1) % length);
		if ((adc->regs[SIMCHIP_ADS1158_CONFIG0] & SIMCHIP_ADS1158_CONFIG0_CHOP) &&
		    (id == SIMCHIP_ADS1158_ID_VCC || id == SIMCHIP_ADS1158_ID_REF)) {
			/*
			 * The chop swaps the external inputs; these readings
			 * come from inside, alike in both halves, which the
			 * chop's difference cancels.
			 */
			code = 0;
			if (trace)
				simchip_trace_ads1158(trace, id == SIMCHIP_ADS1158_ID_VCC ?
						      "VCC with CHOP set reads 0: it needs CHOP clear" :
						      "REF with CHOP set reads 0: it needs CHOP clear");
		}
	}
	adc->result = simchip_ads1158_clip(code, &flags);
	if (adc->supply_mv < SIMCHIP_ADS1158_SUPPLY_LOW_MV)
		flags |= SIMCHIP_ADS1158_STATUS_SUPPLY;
	adc->status = (uint8_t)(flags | id);
	adc->direct_read = 0;
}

/* Whether there is anything to convert: fixed-channel mode, or a scan list. */
static int simchip_ads1158_can_convert(const struct simchip_ads1158 *adc)
{
	return (adc->regs[SIMCHIP_ADS1158_CONFIG0] & SIMCHIP_ADS1158_CONFIG0_MUXMOD) ||
	       simchip_ads1158_scan_length(adc) != 0;
}

/* One conversion's time on the board clock, start to completion. */
static uint64_t simchip_ads1158_conversion_ns(const struct simchip_ads1158 *adc,
					      const struct simchip_ads1158_time *time)
{
	return simchip_ads1158_clocks_ns(simchip_ads1158_conversion_clocks(adc),
					 simchip_ads1158_fclk(time));
}

/* A conversion starts, at the board clock's now when there is one. */
static void simchip_ads1158_start(struct simchip_ads1158 *adc,
				  struct simchip_ads1158_time *time,
				  const struct simchip_trace *trace)
{
	adc->converting = 1;
	adc->waiting = adc->wait;
	if (!time || !time->clocked)
		return;
	time->done_ns = time->now_ns + simchip_ads1158_conversion_ns(adc, time);
	if (trace)
		simchip_trace_ads1158_conversion(trace, adc, time->now_ns, 0);
}

/*
 * Whether a register-format read is between its status byte and its last
 * data byte: the chip holds a new result back until it ends, so those reads
 * are never torn (a read direct has no such guard).
 */
static int simchip_ads1158_reading_held(const struct simchip_ads1158 *adc)
{
	return adc->selected && adc->phase == SIMCHIP_ADS1158_FRAME_DATA &&
	       ((uint32_t)adc->command >> 5) == SIMCHIP_ADS1158_CMD_READ &&
	       adc->sent > 0 && adc->sent < 3;
}

/* Whether a read direct is between its first data byte and its last. */
static int simchip_ads1158_reading_direct(const struct simchip_ads1158 *adc)
{
	const uint32_t command = (uint32_t)adc->command >> 5;

	return adc->selected && adc->phase == SIMCHIP_ADS1158_FRAME_DATA &&
	       (command == SIMCHIP_ADS1158_CMD_READ_DIRECT ||
		command == SIMCHIP_ADS1158_CMD_READ_DIRECT_TOO) &&
	       adc->sent > 0 && adc->sent < 3;
}

uint32_t simchip_ads1158_fclk(const struct simchip_ads1158_time *time)
{
	return time->fclk_hz ? time->fclk_hz : SIMCHIP_ADS1158_FCLK_HZ;
}

void simchip_ads1158_time_reset(struct simchip_ads1158_time *time)
{
	time->clocked = 0;
	time->start_pin = 0;
	time->reserved[0] = 0;
	time->reserved[1] = 0;
	time->fclk_hz = SIMCHIP_ADS1158_FCLK_HZ;
	time->now_ns = 0;
	time->done_ns = 0;
	time->idle_from_ns = 0;
}

/*
 * With START high over a long stretch of the board clock, conversions past
 * this many are counted rather than run one by one (only the latest result
 * and the scan pointer can be seen).
 */
#define SIMCHIP_ADS1158_RUN_MAX 64U

void simchip_ads1158_run(struct simchip_ads1158 *adc,
			 struct simchip_ads1158_time *time,
			 const struct simchip_wiring *wiring, uint64_t now_ns,
			 const struct simchip_trace *trace)
{
	uint64_t periods;
	uint64_t period;
	uint32_t rest;

	if (!time || !time->clocked)
		return;
	/* (the exact bound, a division, only past the one at the fastest fCLK) */
	if (now_ns < time->now_ns ||
	    (adc->converting && time->done_ns > time->now_ns &&
	     time->done_ns - time->now_ns > (uint64_t)SIMCHIP_ADS1158_CONVERSION_MAX * 62U &&
	     time->done_ns - time->now_ns >
	     simchip_ads1158_clocks_ns(SIMCHIP_ADS1158_CONVERSION_MAX,
				       simchip_ads1158_fclk(time)))) {
		/* the clock went back, or a state from another clock */
		time->now_ns = now_ns;
		if (adc->converting)
			time->done_ns = now_ns;
	}
	if (!adc->converting && time->start_pin && simchip_ads1158_can_convert(adc)) {
		time->now_ns = now_ns;	/* START seen high: a conversion starts now */
		simchip_ads1158_start(adc, time, trace);
	}
	while (adc->converting && adc->waiting == 0 && time->done_ns <= now_ns &&
	       !simchip_ads1158_reading_held(adc)) {
		const uint64_t behind = now_ns - time->done_ns;

		time->now_ns = time->done_ns;
		if (trace && simchip_ads1158_reading_direct(adc))
			simchip_trace_ads1158_at(trace, time->now_ns,
						 "read direct overtaken: the rest is the new result's");
		simchip_ads1158_complete(adc, wiring, time->now_ns, trace);
		if (trace)
			simchip_trace_ads1158_conversion(trace, adc, time->now_ns, 1);
		if (!time->start_pin || !simchip_ads1158_can_convert(adc))
			break;
		/* a conversion is well under 2^32 ns at any fCLK the board takes */
		period = simchip_ads1158_conversion_ns(adc, time);
		if (period > 0xFFFFFFFFU)
			period = 0xFFFFFFFFU;
		periods = simchip_div_u64_rem(behind, (uint32_t)period, &rest);
		if (periods > SIMCHIP_ADS1158_RUN_MAX) {
			const uint64_t skip = periods - SIMCHIP_ADS1158_RUN_MAX / 2;
			const uint32_t length = simchip_ads1158_scan_length(adc);
			uint32_t moved = adc->scan_position;

			if (length && !(adc->regs[SIMCHIP_ADS1158_CONFIG0] &
					SIMCHIP_ADS1158_CONFIG0_MUXMOD))
				simchip_div_u64_rem(skip + adc->scan_position, length, &moved);
			adc->scan_position = (uint8_t)moved;
			time->now_ns += skip * period;
			if (trace)
				simchip_trace_ads1158_at(trace, time->now_ns,
							 "START high: conversions before this not shown");
		}
		simchip_ads1158_start(adc, time, trace);
	}
	time->now_ns = now_ns;
}

uint32_t simchip_ads1158_spi_reset_clocks(const struct simchip_ads1158 *adc)
{
	return (adc->regs[SIMCHIP_ADS1158_CONFIG0] & SIMCHIP_ADS1158_CONFIG0_SPIRST) ?
	       256U : 4096U;
}

static uint8_t simchip_ads1158_byte(struct simchip_ads1158 *adc,
				   struct simchip_ads1158_time *time,
				   const struct simchip_wiring *wiring, uint8_t in,
				   const struct simchip_trace *trace);

uint8_t simchip_ads1158_clock_at(struct simchip_ads1158 *adc,
				 struct simchip_ads1158_time *time,
				 const struct simchip_wiring *wiring, uint8_t in,
				 uint64_t start_ns, uint64_t end_ns,
				 const struct simchip_trace *trace)
{
	uint8_t out;

	if (!time || !time->clocked)
		return simchip_ads1158_byte(adc, NULL, wiring, in, trace);
	simchip_ads1158_run(adc, time, wiring, start_ns, trace);
	/* (the exact time, a division, only past the least at any fCLK) */
	if (adc->selected && adc->phase != SIMCHIP_ADS1158_FRAME_IDLE &&
	    start_ns > time->idle_from_ns &&
	    start_ns - time->idle_from_ns >= (uint64_t)256U * 62U &&
	    start_ns - time->idle_from_ns >=
	    simchip_ads1158_clocks_ns(simchip_ads1158_spi_reset_clocks(adc),
				      simchip_ads1158_fclk(time))) {
		if (trace)
			simchip_trace_ads1158_at(trace, start_ns,
						 "SCLK idle with CS low: SPI interface reset");
		adc->phase = SIMCHIP_ADS1158_FRAME_IDLE;
		adc->sent = 0;
	}
	out = simchip_ads1158_byte(adc, time, wiring, in, trace);
	time->idle_from_ns = end_ns;
	return out;
}

void simchip_ads1158_select(struct simchip_ads1158 *adc, int selected)
{
	if (selected && !adc->selected) {
		adc->phase = SIMCHIP_ADS1158_FRAME_IDLE;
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
static uint8_t simchip_ads1158_data_byte(struct simchip_ads1158 *adc,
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
		adc->status = (uint8_t)(adc->status & ~SIMCHIP_ADS1158_STATUS_NEW);
	return out;
}

/* A command byte, with CS low after the frame's first byte. */
static void simchip_ads1158_command(struct simchip_ads1158 *adc,
				    struct simchip_ads1158_time *time, uint8_t in,
				    const struct simchip_trace *trace)
{
	switch ((uint32_t)in >> 5) {
	case SIMCHIP_ADS1158_CMD_READ:
	case SIMCHIP_ADS1158_CMD_REG_READ:
	case SIMCHIP_ADS1158_CMD_REG_WRITE:
		adc->phase = SIMCHIP_ADS1158_FRAME_DATA;
		adc->command = in;
		adc->address = (uint8_t)(in & 0x0FU);
		adc->sent = 0;
		break;
	case SIMCHIP_ADS1158_CMD_PULSE:
		if (adc->converting) {
			if (trace)
				simchip_trace_ads1158(trace, "pulse convert: ignored, converting");
		} else if (simchip_ads1158_can_convert(adc)) {
			if (trace)
				simchip_trace_ads1158(trace, "pulse convert");
			simchip_ads1158_start(adc, time, trace);
		} else if (trace) {
			simchip_trace_ads1158(trace, "pulse convert: ignored, nothing to scan");
		}
		break;
	case SIMCHIP_ADS1158_CMD_RESET:
		simchip_ads1158_reset_registers(adc);
		if (trace)
			simchip_trace_ads1158(trace, "RESET");
		break;
	case SIMCHIP_ADS1158_CMD_READ_DIRECT:
	case SIMCHIP_ADS1158_CMD_READ_DIRECT_TOO:
		/* a read direct's code after other commands: CS must rise first */
		adc->phase = SIMCHIP_ADS1158_FRAME_IGNORE;
		if (trace)
			simchip_trace_ads1158_byte(trace, in, ": ignored until CS rises");
		break;
	default:	/* 101, reserved: no effect */
		if (trace)
			simchip_trace_ads1158_byte(trace, in, ": reserved, no effect");
		break;
	}
}

/* A data byte of the command in adc->command. */
static uint8_t simchip_ads1158_data(struct simchip_ads1158 *adc, uint8_t in,
				    const struct simchip_trace *trace)
{
	const uint32_t command = (uint32_t)adc->command >> 5;
	const int more = (adc->command & SIMCHIP_ADS1158_MUL) &&
			 adc->address < SIMCHIP_ADS1158_ID;
	uint8_t out = 0;

	switch (command) {
	case SIMCHIP_ADS1158_CMD_READ:
		if (trace && adc->sent == 0)
			simchip_trace_ads1158_read_command(trace, adc);
		out = simchip_ads1158_data_byte(adc, adc->sent, 1);
		if (adc->sent < 3)
			++adc->sent;
		if (adc->sent == 3 || !(adc->command & SIMCHIP_ADS1158_MUL))
			adc->phase = SIMCHIP_ADS1158_FRAME_COMMAND;
		return out;
	case SIMCHIP_ADS1158_CMD_REG_READ:
	case SIMCHIP_ADS1158_CMD_REG_WRITE:
		if (command == SIMCHIP_ADS1158_CMD_REG_READ)
			out = simchip_ads1158_register(adc, adc->address & 0x0FU);
		else
			simchip_ads1158_write_register(adc, adc->address & 0x0FU, in);
		if (trace)
			simchip_trace_ads1158_register(trace, command, adc->address & 0x0FU,
						       command == SIMCHIP_ADS1158_CMD_REG_READ ?
						       out : in);
		if (more)
			++adc->address;
		else
			adc->phase = SIMCHIP_ADS1158_FRAME_COMMAND;
		return out;
	default:	/* read direct: its data, then zeros until CS rises */
		if (adc->sent >= 3)
			return 0;
		out = simchip_ads1158_data_byte(adc, adc->sent,
						(adc->regs[SIMCHIP_ADS1158_CONFIG0] &
						 SIMCHIP_ADS1158_CONFIG0_STAT) != 0);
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
 */
uint8_t simchip_ads1158_clock(struct simchip_ads1158 *adc,
			      const struct simchip_wiring *wiring, uint8_t in,
			      const struct simchip_trace *trace)
{
	return simchip_ads1158_byte(adc, NULL, wiring, in, trace);
}

static uint8_t simchip_ads1158_byte(struct simchip_ads1158 *adc,
				   struct simchip_ads1158_time *time,
				   const struct simchip_wiring *wiring, uint8_t in,
				   const struct simchip_trace *trace)
{
	const uint32_t command = (uint32_t)in >> 5;

	if (!adc->selected)
		return 0;
	if (adc->phase == SIMCHIP_ADS1158_FRAME_IDLE) {
		if (adc->converting && time && time->clocked) {
			if (adc->waiting != 0 && --adc->waiting == 0)
				simchip_ads1158_run(adc, time, wiring, time->now_ns, trace);
		} else if (adc->converting) {
			if (adc->waiting == 0)
				simchip_ads1158_complete(adc, wiring, 0, trace);
			else
				--adc->waiting;
		}
		if (command == SIMCHIP_ADS1158_CMD_READ_DIRECT ||
		    command == SIMCHIP_ADS1158_CMD_READ_DIRECT_TOO) {
			adc->phase = SIMCHIP_ADS1158_FRAME_DATA;
			adc->command = in;
			adc->sent = adc->direct_read ? 3 : 0;
			if (trace)
				simchip_trace_ads1158_direct(trace, adc);
			adc->direct_read = 1;
			return simchip_ads1158_data(adc, in, trace);
		}
		adc->phase = SIMCHIP_ADS1158_FRAME_COMMAND;
	}
	switch (adc->phase) {
	case SIMCHIP_ADS1158_FRAME_COMMAND:
		simchip_ads1158_command(adc, time, in, trace);
		return 0;
	case SIMCHIP_ADS1158_FRAME_DATA:
		return simchip_ads1158_data(adc, in, trace);
	default:
		return 0;
	}
}

void simchip_ads1158_exchange(struct simchip_ads1158 *adc,
			      const struct simchip_wiring *wiring,
			      const uint8_t *tx, uint32_t tx_len,
			      uint8_t *rx, uint32_t rx_len)
{
	uint32_t i;

	simchip_ads1158_select(adc, 1);
	for (i = 0; i < tx_len; ++i) {
		const uint8_t out = simchip_ads1158_clock(adc, wiring, tx[i], NULL);

		if (i < rx_len)
			rx[i] = out;
	}
	for (; i < rx_len; ++i)
		rx[i] = 0;
	simchip_ads1158_select(adc, 0);
}

/*
 * Whether the scan is the one the multiplexer registers make, lowest ID
 * first, zeros after it (the board loader checks every request's board, so
 * this walks the selected IDs only).
 */
static int simchip_ads1158_scan_matches(const struct simchip_ads1158 *adc)
{
	uint32_t selected = simchip_ads1158_selected(adc);
	uint32_t length = 0;
	uint32_t differ = 0;

	for (; selected; selected &= selected - 1)
		differ |= adc->scan[length++] ^ (uint32_t)__builtin_ctz(selected);
	if (adc->scan_length != length)
		return 0;
	for (; length < SIMCHIP_ADS1158_IDS; ++length)
		differ |= adc->scan[length];
	return differ == 0;
}

uint32_t simchip_ads1158_conversion_clocks(const struct simchip_ads1158 *adc)
{
	static const uint8_t num_ave[4] = { 64, 16, 4, 1 };
	static const uint8_t delay_steps[8] = { 0, 1, 2, 4, 8, 16, 32, 48 };
	uint8_t config0 = adc->regs[SIMCHIP_ADS1158_CONFIG0];
	uint8_t config1 = adc->regs[SIMCHIP_ADS1158_CONFIG1];
	uint32_t average = 128U * num_ave[config1 & SIMCHIP_ADS1158_CONFIG1_DRATE];
	uint32_t scan = average + 546U +
		128U * delay_steps[(config1 >> SIMCHIP_ADS1158_CONFIG1_DLY_SHIFT) & 7U];

	if (config0 & SIMCHIP_ADS1158_CONFIG0_CHOP)
		return 2U * scan;
	return (config0 & SIMCHIP_ADS1158_CONFIG0_MUXMOD) ? average : scan;
}

uint64_t simchip_ads1158_clocks_ns(uint32_t clocks, uint32_t fclk_hz)
{
	uint32_t rest;
	uint64_t ns = simchip_div_u64_rem((uint64_t)clocks * 1000000000U, fclk_hz, &rest);

	return rest ? ns + 1U : ns;
}

const char *simchip_ads1158_invalid(const struct simchip_ads1158 *adc)
{
	if (!simchip_ads1158_scan_matches(adc) ||
	    (adc->scan_length != 0 && adc->scan_position >= adc->scan_length) ||
	    adc->converting > 1)
		return "ADC scan state out of range";
	if (adc->selected > 1 || adc->phase > SIMCHIP_ADS1158_FRAME_IGNORE ||
	    adc->sent > 3)
		return "chip frame state out of range";
	if (adc->supply_mv > SIMCHIP_ADS1158_SUPPLY_MAX_MV ||
	    adc->reference_mv < SIMCHIP_ADS1158_REFERENCE_MIN_MV ||
	    adc->reference_mv > SIMCHIP_ADS1158_REFERENCE_MAX_MV ||
	    adc->temperature_cc < SIMCHIP_ADS1158_TEMPERATURE_MIN_CC ||
	    adc->temperature_cc > SIMCHIP_ADS1158_TEMPERATURE_MAX_CC)
		return "ADC supply, reference or temperature out of range";
	return NULL;
}

/* v within [min, max]. */
static int32_t simchip_clamp(int32_t v, int32_t min, int32_t max)
{
	return v < min ? min : v > max ? max : v;
}

void simchip_ads1158_repair(struct simchip_ads1158 *adc)
{
	if (!simchip_ads1158_scan_matches(adc))
		simchip_ads1158_rescan(adc);
	else if (adc->scan_length != 0 && adc->scan_position >= adc->scan_length)
		adc->scan_position = 0;
	if (adc->converting > 1)
		adc->converting = 1;
	if (adc->selected > 1 || adc->phase > SIMCHIP_ADS1158_FRAME_IGNORE ||
	    adc->sent > 3) {
		adc->selected = 0;
		adc->phase = SIMCHIP_ADS1158_FRAME_IDLE;
		adc->sent = 0;
	}
	adc->supply_mv = (uint16_t)simchip_clamp(adc->supply_mv, 0,
						 SIMCHIP_ADS1158_SUPPLY_MAX_MV);
	adc->reference_mv = (uint16_t)simchip_clamp(adc->reference_mv,
						    SIMCHIP_ADS1158_REFERENCE_MIN_MV,
						    SIMCHIP_ADS1158_REFERENCE_MAX_MV);
	adc->temperature_cc = (int16_t)simchip_clamp(adc->temperature_cc,
						     SIMCHIP_ADS1158_TEMPERATURE_MIN_CC,
						     SIMCHIP_ADS1158_TEMPERATURE_MAX_CC);
}
