// SPDX-License-Identifier: MIT
// Chip models of the spidev simulator. Each model sees one full-duplex
// transfer at a time: the bytes clocked out by the host and the buffer to
// fill with what the chip clocks back. Models are plain data plus pure
// functions so tests can drive them directly. The frame logic itself lives in
// chip_model.h, shared with the kernel module; these are its C++ faces over
// structs of the same layout (the board's state file holds them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sim {

enum class Chip : std::uint8_t {
    none, // unused node slot
    dac8554, // 4-channel 16-bit DAC; MISO not driven (reads zeros)
    ads1158, // 16-channel ADC, register-format channel data read
    zeros, // nothing on the bus, MISO pulled low
    ones, // nothing on the bus, MISO floating high
    loopback, // MOSI wired to MISO
};

// Name used in configuration, or nullptr for Chip::none.
const char* chip_name(Chip chip);
// Chip for a configuration name; Chip::none when unknown.
Chip chip_from_name(std::span<const char> name);

// --- DAC8554 -----------------------------------------------------------

inline constexpr double dac_vref = 5.02;

struct Dac8554 {
    std::array<std::uint16_t, 4> buffer; // input buffers A..D
    std::array<std::uint16_t, 4> output; // DAC registers driving the pins
    std::array<std::uint8_t, 4> powered_down;
    std::uint32_t words; // input words received
    std::uint32_t shift; // input shift register
    std::uint8_t shifted; // bits clocked in since SYNC fell
    std::uint8_t selected; // SYNC low
    std::array<std::uint8_t, 2> reserved;
};

// Fields of the 24-bit input word, bit 23 first on the wire.
struct DacWord {
    std::uint8_t address; // A1 A0
    std::uint8_t load; // LD1 LD0
    std::uint8_t channel; // 0..3 = A..D
    bool power_down; // PD0
    std::uint16_t data;
};

DacWord decode_dac_word(std::uint32_t word);

// One input word into the chip (address pins of this chip are low).
void dac_write(Dac8554& dac, std::uint32_t word);
// A whole frame (select, bytes, deselect): the first three bytes form the
// input word; a shorter frame changes nothing and bytes after the third are
// ignored. MISO reads zeros.
void dac_exchange(Dac8554& dac, std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx);
constexpr double dac_volts(std::uint16_t code) { return dac_vref * code / 65536.0; }

// --- ADS1158 -----------------------------------------------------------

inline constexpr std::size_t adc_inputs = 16;
inline constexpr std::uint8_t adc_first_single_ended_id = 0x08;

struct Ads1158 {
    std::array<std::int16_t, 32> value; // conversion result per channel ID
    std::array<std::uint8_t, 32> scan; // channel IDs converted in turn
    std::uint8_t scan_length;
    std::uint8_t scan_position; // next entry to convert
    std::uint8_t status; // NEW, OVF, SUPPLY, channel ID
    std::int16_t result; // latest result
    std::uint32_t wait; // reads answered before a conversion completes
    std::uint32_t waiting; // reads left until the running conversion completes
    std::uint8_t converting; // 0 or 1
    std::uint8_t selected; // CS low
    std::uint8_t phase; // of the frame: no byte yet, commands, data out, ignored
    std::uint8_t sent; // data bytes clocked out this frame
};

// Command byte fields: [7:5] command, [4] MUL, [3:0] register address.
inline constexpr std::uint8_t ads_pulse_convert = 0x80;
inline constexpr std::uint8_t ads_read_register_format = 0x30;
inline constexpr std::uint8_t ads_status_new = 0x80;

// Input volts on the board to counts: 10 V reads as 7105 counts above zero
// and as 7579 counts below it; the result saturates at the 16-bit range.
std::int16_t adc_counts_from_volts(double volts);

// Default: all sixteen single-ended inputs in the scan, every value 0.
void adc_reset(Ads1158& adc);
void adc_exchange(Ads1158& adc, std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx);

// --- Wiring between the chips -----------------------------------------

// ADC input counts a DAC output code reads as on the board's wiring:
// (code * 356671 + 3276800) / 6553600, i.e. round(code * 5.02 / 65536 * 710.5).
std::int16_t wire_counts(std::uint16_t code);

// DAC outputs wired to ADC inputs, per input: wiring[n] is the letter of the
// DAC output ('A'..'D') that drives AINn, or `unwired`. One output may drive
// several inputs; an input has one output at most. Zeroed, nothing is wired.
inline constexpr std::uint8_t unwired = 0;
using Wiring = std::array<std::uint8_t, adc_inputs>;

// Whether any input is wired.
bool wiring_any(const Wiring& wiring);
// Counts channel ID `id` converts to now: a wired input reads wire_counts of
// its output's code (when there is a DAC), any other its own value.
std::int16_t adc_input_counts(const Ads1158& adc, const Dac8554* dac, const Wiring& wiring, std::uint8_t id);
// An ADS1158 transfer with DAC outputs wired to its inputs: at each
// conversion a wired input reads wire_counts of its output's code; the
// input's own value stays as it was set.
void adc_exchange_wired(Ads1158& adc, const Dac8554& dac, const Wiring& wiring, std::span<const std::uint8_t> tx,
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

// The chip select of the chip: a frame runs from select to deselect, across
// transfers (chip_model.h); the same level again changes nothing.
void chip_select(ChipState& state, bool selected);
bool chip_selected(const ChipState& state);
// One transfer with the chip selected, in words of `bits` bits (8, 16, 24
// or 32) that go on the wire MSB first; an ADS1158's inputs wired to `dac`
// (may be nullptr) read its outputs.
void chip_transfer(ChipState& state, const Dac8554* dac, const Wiring& wiring, std::span<const std::uint8_t> tx,
    std::span<std::uint8_t> rx, std::uint8_t bits);

} // namespace sim
