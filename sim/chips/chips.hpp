// SPDX-License-Identifier: MIT
// C++ faces of the chip models: spans, strong enums and references over the
// plain C structs and functions that the kernel module shares (dac8554.h,
// ads1158.h, wiring.h, bus.h, trace.h, grammar.h); the board's state file holds the
// structs as they are. Each model sees one full-duplex transfer at a time:
// the bytes clocked out by the host and the buffer to fill with what the
// chip clocks back. Models are plain data plus pure functions so tests can
// drive them directly.
#pragma once

#include "ads1158.h"
#include "bus.h"
#include "controller.h"
#include "dac8554.h"
#include "grammar.h"
#include "trace.h"
#include "waveform.h"
#include "wiring.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sim {

enum class Chip : std::uint8_t {
    none, // unused node slot
    dac8554, // 4-channel 16-bit DAC; MISO not driven (reads zeros)
    ads1158, // 16-channel ADC, register level: commands, registers, auto-scan
    zeros, // nothing on the bus, MISO pulled low
    ones, // nothing on the bus, MISO floating high
    loopback, // MOSI wired to MISO
};

// Name used in configuration, or nullptr for Chip::none.
const char* chip_name(Chip chip);
// Chip for a configuration name; Chip::none when unknown.
Chip chip_from_name(std::span<const char> name);

// --- DAC8554 -----------------------------------------------------------

inline constexpr double dac8554_vref = 5.02;

// The chip's state, as dac8554.h defines it for both simulators: input
// buffers, DAC registers (output codes, power-down), the frame in progress.
using Dac8554 = simchip_dac8554;

// Fields of the 24-bit input word, bit 23 first on the wire.
struct Dac8554Word {
    std::uint8_t address; // A1 A0
    std::uint8_t load; // LD1 LD0
    std::uint8_t channel; // DB18 DB17: 0..3 = A..D
    bool power_down; // PD0
    std::uint16_t data; // or PD1 PD2 in the top two bits
};

Dac8554Word dac8554_decode_word(std::uint32_t word);

// One input word into the chip (address pins of this chip are low), as the
// DAC8554's control matrix gives it.
void dac8554_write(Dac8554& dac, std::uint32_t word);
// A whole frame (select, bytes, deselect): the first three bytes form the
// input word; a shorter frame changes nothing and bytes after the third are
// ignored. MISO reads zeros.
void dac8554_exchange(Dac8554& dac, std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx);
// Whether output `channel` drives its pin (a high-impedance one does not).
bool dac8554_drives(const Dac8554& dac, std::uint32_t channel);
constexpr double dac8554_volts(std::uint16_t code) { return dac8554_vref * code / 65536.0; }

// --- ADS1158 -----------------------------------------------------------

inline constexpr std::size_t ads1158_inputs = SIMCHIP_ADS1158_INPUTS;
inline constexpr std::uint8_t ads1158_first_single_ended_id = SIMCHIP_ADS1158_FIRST_SINGLE_ENDED_ID;

// The chip's state, as ads1158.h defines it: registers, scan, latest
// result, the frame in progress, and the board around it (input codes,
// supplies, reference, temperature).
using Ads1158 = simchip_ads1158;

// The chip's registers by address, as its register table has them.
enum class Ads1158Register : std::uint8_t {
    config0 = SIMCHIP_ADS1158_CONFIG0,
    config1 = SIMCHIP_ADS1158_CONFIG1,
    muxsch = SIMCHIP_ADS1158_MUXSCH,
    muxdif = SIMCHIP_ADS1158_MUXDIF,
    muxsg0 = SIMCHIP_ADS1158_MUXSG0,
    muxsg1 = SIMCHIP_ADS1158_MUXSG1,
    sysred = SIMCHIP_ADS1158_SYSRED,
    gpioc = SIMCHIP_ADS1158_GPIOC,
    gpiod = SIMCHIP_ADS1158_GPIOD,
    id = SIMCHIP_ADS1158_ID,
};
// The register table's row of `reg`: name, reset value, writable bits.
const simchip_ads1158_reg& ads1158_register_info(Ads1158Register reg);
// A register as a register read gives it.
std::uint8_t ads1158_read_register(const Ads1158& adc, Ads1158Register reg);

// Command byte fields: [7:5] command, [4] MUL, [3:0] register address.
inline constexpr std::uint8_t ads1158_pulse_convert = SIMCHIP_ADS1158_PULSE_CONVERT;
inline constexpr std::uint8_t ads1158_read_register_format = SIMCHIP_ADS1158_READ_REGISTER_FORMAT;
inline constexpr std::uint8_t ads1158_status_new = SIMCHIP_ADS1158_STATUS_NEW;

// Input volts on the board to counts: 10 V reads as 7105 counts above zero
// and as 7579 counts below it; the result saturates at the 16-bit range.
std::int16_t ads1158_counts_from_volts(double volts);

// Power-on state: registers at reset (all sixteen single-ended inputs in
// the scan, STAT set), every input 0, the board's supplies and reference.
void ads1158_reset(Ads1158& adc);
void ads1158_exchange(Ads1158& adc, std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx);

// --- Wiring between the chips -----------------------------------------

// ADC input counts a DAC output code reads as on the board's wiring:
// (code * 356671 + 3276800) / 6553600, i.e. round(code * 5.02 / 65536 * 710.5).
std::int16_t wire_counts(std::uint16_t code);

// DAC outputs wired to ADC inputs, per input: wiring[n] is the letter of the
// DAC output ('A'..'D') that drives AINn, or `unwired`. One output may drive
// several inputs; an input has one output at most. Zeroed, nothing is wired.
inline constexpr std::uint8_t unwired = SIMCHIP_UNWIRED;
using Wiring = std::array<std::uint8_t, ads1158_inputs>;

// Whether any input is wired.
bool wiring_any(const Wiring& wiring);
// A signal on each ADC input (waveform.h); one that is a constant without
// noise leaves the input its own value.
using Signals = std::array<simchip_signal, ads1158_inputs>;
// Counts channel ID `id` converts to now: a wired input reads wire_counts of
// its output's code (when there is a DAC), one with a signal the signal's
// counts at time 0, any other its own value.
std::int16_t ads1158_input_counts(
    const Ads1158& adc, const Dac8554* dac, const Wiring& wiring, std::uint8_t id, const Signals* signals = nullptr);
// An ADS1158 transfer with DAC outputs wired to its inputs: at each
// conversion a wired input reads wire_counts of its output's code; the
// input's own value stays as it was set.
void ads1158_exchange_wired(Ads1158& adc, const Dac8554& dac, const Wiring& wiring, std::span<const std::uint8_t> tx,
    std::span<std::uint8_t> rx);

// --- Any model ---------------------------------------------------------

struct ChipState {
    Chip chip;
    Dac8554 dac;
    Ads1158 adc;
};

void chip_reset(ChipState& state, Chip chip);
// A whole frame of bytes at 8 bits per word.
void chip_exchange(ChipState& state, std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx);

// Where the chips tell what they understood, one line per word or command
// (trace.h); nullptr: nowhere, and nothing is formatted.
using Trace = simchip_trace;

// The chip select of the chip: a frame runs from select to deselect, across
// transfers (bus.h); the same level again changes nothing. A frame
// cut short goes to `trace`.
void chip_select(ChipState& state, bool selected, const Trace* trace = nullptr);
bool chip_selected(const ChipState& state);
// The SPI mode a transfer is clocked in: spi_mode(mode bits) for the mode
// of the node (SPI_CPHA | SPI_CPOL), chip_own_edge for each chip's own.
inline constexpr std::uint32_t chip_own_edge = 0;
constexpr std::uint32_t spi_mode(std::uint32_t mode_bits)
{
    return SIMCHIP_MODE_SET | (mode_bits & SIMCHIP_CTLR_MODE_BITS);
}

// One transfer with the chip selected, in words of `bits` bits (8, 16, 24
// or 32) that go on the wire MSB first, in SPI mode `mode` (a chip on a host
// clocking the other edge takes or gives its bits one clock late, see
// controller.h); an ADS1158's inputs wired to `dac` (may be nullptr) read its
// outputs. Each word or command the chip takes goes to `trace`. `time`
// places the transfer on the board clock: where its first clock starts and
// how long it is on the wire, its bytes spread evenly over that.
// The ADS1158's own clock state is `adc` (nullptr: off the board clock).
// For part of a transfer: the whole one's length and where the part starts.
// The DAC8554's outputs on it are `dac` (this chip's, nullptr: off it) and
// `wired_dac` (the one wired to this ADS1158's inputs).
struct TransferTime {
    simchip_ads1158_time* adc;
    simchip_dac8554_time* dac;
    const simchip_dac8554_time* wired_dac;
    const Signals* signals; // on the ADS1158's inputs, sampled at each completion; nullptr: none
    std::uint64_t start_ns;
    std::uint64_t wire_ns;
    std::uint32_t whole_len;
    std::uint32_t at;
};
void chip_transfer(ChipState& state, const Dac8554* dac, const Wiring& wiring, std::span<const std::uint8_t> tx,
    std::span<std::uint8_t> rx, std::uint8_t bits, std::uint32_t mode = chip_own_edge, const Trace* trace = nullptr,
    TransferTime time = {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0});

} // namespace sim
