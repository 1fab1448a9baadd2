/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* The ADS1158: its registers, commands, conversions, internal readings and frames. */
#ifndef SIMCHIP_ADS1158_H
#define SIMCHIP_ADS1158_H

#include "simchip_shim.h"

SIMCHIP_BEGIN_DECLS

struct simchip_trace;
struct simchip_wiring;

#define SIMCHIP_ADS1158_INPUTS 16U
#define SIMCHIP_ADS1158_IDS 32U			/* channel IDs 0x00..0x1F */
#define SIMCHIP_ADS1158_FIRST_SINGLE_ENDED_ID 0x08U

/*
 * Channel IDs, as the status byte's CHID gives them (SBAS429, status byte):
 * 00h..07h the differential pairs DIFF0 = AIN0 - AIN1 .. DIFF7 = AIN14 -
 * AIN15, 08h..17h AIN0..AIN15 against AINCOM, then the internal readings
 * 18h OFFSET, 1Ah VCC, 1Bh TEMP, 1Ch GAIN, 1Dh REF; 19h, 1Eh and 1Fh are
 * not used by the chip. The auto-scan converts the channels it is given in
 * this order, lowest ID first.
 */
#define SIMCHIP_ADS1158_ID_OFFSET 0x18U
#define SIMCHIP_ADS1158_ID_VCC 0x1AU
#define SIMCHIP_ADS1158_ID_TEMP 0x1BU
#define SIMCHIP_ADS1158_ID_GAIN 0x1CU
#define SIMCHIP_ADS1158_ID_REF 0x1DU

/*
 * Command byte (SBAS429 / SBAS297, command byte): C2 C1 C0 in bits 7..5,
 * MUL in bit 4, the register address A3..A0 in bits 3..0.
 */
#define SIMCHIP_ADS1158_CMD_READ_DIRECT 0U	/* 000 and 111: no command */
#define SIMCHIP_ADS1158_CMD_READ 1U		/* channel data, register format */
#define SIMCHIP_ADS1158_CMD_REG_READ 2U
#define SIMCHIP_ADS1158_CMD_REG_WRITE 3U
#define SIMCHIP_ADS1158_CMD_PULSE 4U
#define SIMCHIP_ADS1158_CMD_RESET 6U
#define SIMCHIP_ADS1158_CMD_READ_DIRECT_TOO 7U
#define SIMCHIP_ADS1158_MUL 0x10U
#define SIMCHIP_ADS1158_PULSE_CONVERT 0x80U
#define SIMCHIP_ADS1158_READ_REGISTER_FORMAT 0x30U	/* 001, MUL set */

/* Status byte: NEW, OVF, SUPPLY, CHID4..CHID0. */
#define SIMCHIP_ADS1158_STATUS_NEW 0x80U
#define SIMCHIP_ADS1158_STATUS_OVF 0x40U
#define SIMCHIP_ADS1158_STATUS_SUPPLY 0x20U
#define SIMCHIP_ADS1158_STATUS_ID 0x1FU

/*
 * Registers by address (SBAS429 register map); their names, reset values
 * and writable bits are in simchip_ads1158_registers. CONFIG0..GPIOD are
 * kept in the chip's state; ID is fixed. The ADS1158 reads 9Bh in its ID
 * register, the ADS1258 8Bh; TI notes that the code may change between
 * silicon revisions, so a driver had better not insist on it.
 */
#define SIMCHIP_ADS1158_CONFIG0 0x0U
#define SIMCHIP_ADS1158_CONFIG1 0x1U
#define SIMCHIP_ADS1158_MUXSCH 0x2U
#define SIMCHIP_ADS1158_MUXDIF 0x3U
#define SIMCHIP_ADS1158_MUXSG0 0x4U
#define SIMCHIP_ADS1158_MUXSG1 0x5U
#define SIMCHIP_ADS1158_SYSRED 0x6U
#define SIMCHIP_ADS1158_GPIOC 0x7U
#define SIMCHIP_ADS1158_GPIOD 0x8U
#define SIMCHIP_ADS1158_ID 0x9U
#define SIMCHIP_ADS1158_REGISTERS 10U		/* CONFIG0..ID */
#define SIMCHIP_ADS1158_KEPT_REGISTERS 9U	/* CONFIG0..GPIOD, the writable ones */
#define SIMCHIP_ADS1158_CONFIG0_MUXMOD 0x20U	/* 1: fixed-channel mode */
#define SIMCHIP_ADS1158_CONFIG0_STAT 0x02U	/* 1: read direct sends the status byte */
#define SIMCHIP_ADS1158_CONFIG0_CHOP 0x04U	/* 1: chopping the external loop */
#define SIMCHIP_ADS1158_CONFIG0_SPIRST 0x40U	/* 1: SPI reset after 256 fCLK idle, 0: after 4096 */
#define SIMCHIP_ADS1158_CONFIG1_DLY_SHIFT 4U	/* DLY[2:0]: switch-time delay */
#define SIMCHIP_ADS1158_CONFIG1_DRATE 0x03U	/* DRATE[1:0]: data rate */

/* One register: a write sets its writable bits; the others read 0. */
struct simchip_ads1158_reg {
	uint8_t address;
	uint8_t reset;
	uint8_t writable;
	const char *name;
	const char *section;	/* where SBAS429 describes it */
};

extern const struct simchip_ads1158_reg
	simchip_ads1158_registers[SIMCHIP_ADS1158_REGISTERS];

/*
 * The board around the chip, which sets what the internal readings give:
 * AVDD - AVSS = 5.000 V, VREF = 4.096 V, the die at 25.00 degC. Inputs are
 * kept as the codes they convert to: with VREF = 4.096 V a code is 133.3 uV
 * at the pins (7800h = VREF), so the 7105 codes of +10 V and the 7579 of
 * -10 V at the board's terminals are +0.947 V and -1.011 V at the pins: a
 * front end dividing by about 10.6 and 9.9.
 */
#define SIMCHIP_ADS1158_SUPPLY_MV 5000U
#define SIMCHIP_ADS1158_REFERENCE_MV 4096U
#define SIMCHIP_ADS1158_TEMPERATURE_CC 2500
#define SIMCHIP_ADS1158_SUPPLY_LOW_MV 4300U	/* below it: SUPPLY, VCC reads 0 */

/*
 * The board around the chip, as the settings take it: AVDD - AVSS up to the
 * chip's absolute maximum of 5.5 V (below SIMCHIP_ADS1158_SUPPLY_LOW_MV the
 * status byte shows SUPPLY), VREF from the 0.5 V the chip is specified with
 * up to 5.5 V, the die within the specified -40 to +125 degC.
 */
#define SIMCHIP_ADS1158_SUPPLY_MAX_MV 5500
#define SIMCHIP_ADS1158_REFERENCE_MIN_MV 500
#define SIMCHIP_ADS1158_REFERENCE_MAX_MV 5500
#define SIMCHIP_ADS1158_TEMPERATURE_MIN_CC (-4000)
#define SIMCHIP_ADS1158_TEMPERATURE_MAX_CC 12500

/* The layout is the board file's: fields are only ever added at the end. */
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
	uint8_t regs[SIMCHIP_ADS1158_KEPT_REGISTERS];	/* CONFIG0..GPIOD as written */
	uint8_t address;		/* register the next data byte reads or writes */
	uint8_t direct_read;		/* the latest result went out by a read direct */
	uint8_t line_in;		/* last DIN bit (see controller.h, the clock edge) */
	uint8_t line_out;		/* last DOUT bit the host took, or SIMCHIP_LINE_NONE */
	uint32_t wait;			/* frames answered before a conversion completes */
	uint32_t waiting;		/* frames left until the running conversion completes */
	uint8_t converting;
	uint8_t selected;		/* CS low */
	uint8_t phase;			/* of the frame: SIMCHIP_ADS1158_FRAME_* */
	uint8_t sent;			/* channel data bytes clocked out by the command */
};

/*
 * The chip on the board clock: kept beside the chip's state, as the board
 * file keeps it apart from the older fields.
 */
struct simchip_ads1158_time {
	uint8_t clocked;		/* conversions take their time on the board clock */
	uint8_t start_pin;		/* board: START high converts continuously */
	uint8_t reserved[2];
	uint32_t fclk_hz;		/* board: the master clock; 0: 16 MHz */
	uint64_t now_ns;		/* board clock at the latest byte the chip saw */
	uint64_t done_ns;		/* when the running conversion completes */
	uint64_t idle_from_ns;		/* end of the latest byte: SCLK idle since */
};

/*
 * Where a frame is: no byte yet, command bytes, a command's data bytes (a
 * read direct's run on as zeros until CS rises), or the rest ignored (a
 * read direct's code after other commands: the chip waits for CS to rise).
 */
#define SIMCHIP_ADS1158_FRAME_IDLE 0U
#define SIMCHIP_ADS1158_FRAME_COMMAND 1U
#define SIMCHIP_ADS1158_FRAME_DATA 2U
#define SIMCHIP_ADS1158_FRAME_IGNORE 3U

/*
 * Power-on state on the board: registers at reset (all sixteen single-ended
 * inputs in the scan, STAT set), every input at 0, the board's supplies,
 * reference and temperature as above.
 */
void simchip_ads1158_reset(struct simchip_ads1158 *adc);

/*
 * A register as a register read gives it. GPIOD shows the written level of
 * the pins GPIOC makes outputs; the pins left as inputs are not connected
 * on this board and read low. Addresses past ID read 0.
 */
uint8_t simchip_ads1158_register(const struct simchip_ads1158 *adc, uint32_t reg);

/* A register write: ID and the addresses past it take nothing. */
void simchip_ads1158_write_register(struct simchip_ads1158 *adc, uint32_t reg,
				    uint8_t value);

/* Scan entries in use: a length beyond the list counts as the whole list. */
static inline uint32_t simchip_ads1158_scan_length(const struct simchip_ads1158 *adc)
{
	return adc->scan_length < SIMCHIP_ADS1158_IDS ? adc->scan_length :
	       SIMCHIP_ADS1158_IDS;
}

/*
 * The channels MUXDIF, MUXSG0, MUXSG1 and SYSRED select for the auto-scan,
 * bit n for channel ID n (SYSRED's bit n is channel ID 18h + n).
 */
uint32_t simchip_ads1158_selected(const struct simchip_ads1158 *adc);

/*
 * The auto-scan list from the channels MUXDIF, MUXSG0, MUXSG1 and SYSRED
 * select, lowest channel ID first, and its pointer at the top: what a write
 * to any of those registers does. With none selected the list is empty and
 * pulses convert nothing.
 */
void simchip_ads1158_rescan(struct simchip_ads1158 *adc);

/*
 * A scan list as the chip takes it: the channel IDs of ids[0..count) as the
 * bits of MUXDIF, MUXSG0, MUXSG1 and SYSRED that select them, into
 * *selected. Order and repeats are lost: the chip converts what it selects
 * lowest ID first. Returns SIMCHIP_ADS1158_IDS, or the first ID of the list
 * that no register bit selects.
 */
uint32_t simchip_ads1158_scan_selection(const uint8_t *ids, uint32_t count,
					uint32_t *selected);

/*
 * The board sets the multiplexer registers: MUXDIF, MUXSG0, MUXSG1 and
 * SYSRED take the selection (bits no register has are dropped), the
 * auto-scan starts again from them and a running conversion stops.
 */
void simchip_ads1158_select_channels(struct simchip_ads1158 *adc,
				     uint32_t selected);

/*
 * Counts channel ID `id` converts to: a wired input reads its output while
 * the output drives (at its code, or at 0 V through a power-down resistor);
 * under a high-impedance output, as under no wire, it reads its own value.
 * wiring may be NULL.
 */
int16_t simchip_ads1158_input(const struct simchip_ads1158 *adc,
			      const struct simchip_wiring *wiring, uint8_t id);

/*
 * The same at board time `ns`: an input with a signal on it (wiring.h)
 * reads the signal's counts then, a wired one its output's level then
 * (settling). simchip_ads1158_input reads signals at time 0, as
 * conversions do with the board clock off, and wired outputs settled.
 */
int16_t simchip_ads1158_input_at(const struct simchip_ads1158 *adc,
				 const struct simchip_wiring *wiring, uint8_t id,
				 uint64_t ns);

/*
 * CS falling starts a frame and rising ends it, and with it any command;
 * the same level again changes nothing.
 */
void simchip_ads1158_select(struct simchip_ads1158 *adc, int selected);

/*
 * A byte clocked with CS low (SBAS429 / SBAS297, serial interface and
 * commands); what the chip makes of it goes to `trace` (may be NULL).
 * wiring may be NULL (nothing drives the inputs). See ads1158.c.
 */
uint8_t simchip_ads1158_clock(struct simchip_ads1158 *adc,
			      const struct simchip_wiring *wiring, uint8_t in,
			      const struct simchip_trace *trace);

/*
 * One whole frame of bytes (see simchip_ads1158_clock); a frame without
 * bytes changes nothing. tx and rx may be the same buffer; wiring may be
 * NULL.
 */
void simchip_ads1158_exchange(struct simchip_ads1158 *adc,
			      const struct simchip_wiring *wiring,
			      const uint8_t *tx, uint32_t tx_len,
			      uint8_t *rx, uint32_t rx_len);

/*
 * Whether a stored state (a board file, a state set from outside) is one
 * the chip can be in: NULL when it is, else what is wrong with it. The scan
 * must be the one the multiplexer registers make, the frame state one a
 * frame reaches, the board's supply, reference and temperature within what
 * the settings take.
 */
const char *simchip_ads1158_invalid(const struct simchip_ads1158 *adc);

/* The board's master clock, fCLK: a 16 MHz crystal. */
#define SIMCHIP_ADS1158_FCLK_HZ 16000000U

/*
 * fCLK cycles from one conversion's start to the next's, as the chip's
 * configuration sets them (SBAS429 and SBAS297, data rates and switch-time
 * delay). The averaging is Num_Ave = 64, 16, 4 or 1 readings for DRATE 00,
 * 01, 10 and 11, and the switch-time delay D = 0, 1, 2, 4, 8, 16, 32 or 48
 * steps of 128 cycles for DLY 000 to 111:
 *  - auto-scan: 128 x Num_Ave + 546 + 128 x D (the 546 is the filter's
 *    settling after the multiplexer moves, 4.265625 x 128);
 *  - fixed-channel: 128 x Num_Ave, the filter running on without a break;
 *  - with CHOP set, each reading is taken twice, inputs swapped, and both
 *    modes take twice the auto-scan time.
 */
uint32_t simchip_ads1158_conversion_clocks(const struct simchip_ads1158 *adc);

/* The longest of them: DRATE 00, DLY 111, CHOP set. */
#define SIMCHIP_ADS1158_CONVERSION_MAX (2U * (128U * 64U + 546U + 128U * 48U))

/* Nanoseconds of `clocks` fCLK cycles at fclk_hz, rounded up. */
uint64_t simchip_ads1158_clocks_ns(uint32_t clocks, uint32_t fclk_hz);

/* The board's fCLK as the chip takes it: a state without one runs at 16 MHz. */
uint32_t simchip_ads1158_fclk(const struct simchip_ads1158_time *time);

/* Off the board clock, at 16 MHz, START low, at time 0. */
void simchip_ads1158_time_reset(struct simchip_ads1158_time *time);

/*
 * The board clock reaches `now_ns`. With the time's `clocked` set (and a
 * time given: NULL runs nothing), conversions take their time on it: a pulse convert (or
 * START high) starts one, and it completes simchip_ads1158_conversion_clocks
 * fCLK cycles later, its input sampled then and its result overwriting
 * the one before, read or not. With START high a new conversion starts as
 * each completes, the auto-scan moving on through its list. A conversion
 * the clock has passed by more than a few of its own times (the board's
 * clock went back, a state from an earlier boot) completes now. Without
 * `clocked` the board clock is not looked at: a conversion completes at
 * the first byte of a frame, after `wait` frames. The bus runs the chip to
 * each byte's time before clocking it; with no trace, lines are not made.
 */
void simchip_ads1158_run(struct simchip_ads1158 *adc,
			 struct simchip_ads1158_time *time,
			 const struct simchip_wiring *wiring, uint64_t now_ns,
			 const struct simchip_trace *trace);

/*
 * The SCLK idle time with CS low after which the SPI interface resets,
 * in fCLK cycles (SBAS429, SPI interface reset): 256 with CONFIG0's SPIRST
 * set, 4096 with it clear.
 */
uint32_t simchip_ads1158_spi_reset_clocks(const struct simchip_ads1158 *adc);

/*
 * A byte whose clocks start at `start_ns` and end at `end_ns` on the board
 * clock (see simchip_ads1158_clock): the chip runs to `start_ns` first, and
 * with `clocked` set an SCLK idle with CS low longer than the SPI reset
 * time ends the command the frame was in, as the chip's interface reset
 * does. Returns the chip's byte.
 */
uint8_t simchip_ads1158_clock_at(struct simchip_ads1158 *adc,
				 struct simchip_ads1158_time *time,
				 const struct simchip_wiring *wiring, uint8_t in,
				 uint64_t start_ns, uint64_t end_ns,
				 const struct simchip_trace *trace);

/*
 * Makes a stored state valid, keeping all that is: what a request cut short
 * left (a process killed mid-request, a damaged file). A scan that is not
 * the registers' is made from them again, a frame or conversion state out of
 * range is ended, and the board's supply, reference and temperature are
 * brought within what the settings take; registers, inputs and the latest
 * result stay.
 */
void simchip_ads1158_repair(struct simchip_ads1158 *adc);

SIMCHIP_END_DECLS

#endif /* SIMCHIP_ADS1158_H */
