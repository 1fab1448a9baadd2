// SPDX-License-Identifier: MIT
#include "chips.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace sim {

namespace {

// Adapts spans, enums and references to the plain C chip models and adds the simple byte answers
// for nodes that have no model. A ChipState holds both models' state, and its chip field decides
// which one a call reaches. After chip_reset, chip_exchange handles a frame of bytes directly,
// while chip_select and chip_transfer describe the chip in a simchip_target and hand it to the bus
// functions, so a frame can span several transfers. The caller owns the state; the file's own data
// is a constant name table.
struct ChipEntry {
    Chip chip;
    const char* name;
};

// Chip::none has no row, so chip_name falls through to nullptr for it and no configuration name
// can select it.
constexpr std::array<ChipEntry, 5> chip_names{{
    {Chip::dac8554, "dac8554"},
    {Chip::ads1158, "ads1158"},
    {Chip::zeros, "zeros"},
    {Chip::ones, "ones"},
    {Chip::loopback, "loopback"},
}};

void fill(std::span<std::uint8_t> rx, std::uint8_t value)
{
    for (auto& b : rx)
        b = value;
}

// Clamps rather than truncates: a plain cast would turn a size of 4294967297 into a length of 1.
std::uint32_t length(std::size_t size) { return static_cast<std::uint32_t>(size < UINT32_MAX ? size : UINT32_MAX); }

// What the frame dispatch calls a chip.
std::uint32_t target_kind(Chip chip)
{
    switch (chip) {
    case Chip::dac8554:
        return SIMCHIP_DAC8554;
    case Chip::ads1158:
        return SIMCHIP_ADS1158;
    case Chip::ones:
        return SIMCHIP_ONES;
    case Chip::loopback:
        return SIMCHIP_LOOPBACK;
    // Both go to the bus as SIMCHIP_NONE; only chip_name and chip_from_name tell them apart.
    case Chip::zeros:
    case Chip::none:
        break;
    }
    return SIMCHIP_NONE;
}

// The result points at the DAC and at the signals' storage, so both must outlive it. Its dac_time
// is null until chip_transfer sets it.
simchip_wiring wiring_of(const Dac8554* dac, const Wiring& wiring, const Signals* signals = nullptr)
{
    simchip_wiring w{dac, nullptr, {}, signals != nullptr ? signals->data() : nullptr};
    std::memcpy(w.source, wiring.data(), sizeof w.source);
    return w;
}

} // namespace

const char* chip_name(Chip chip)
{
    for (const auto& e : chip_names)
        if (e.chip == chip)
            return e.name;
    return nullptr;
}

Chip chip_from_name(std::span<const char> name)
{
    // The length test comes first because the span need not end in a zero byte; it also stops
    // "one" from matching "ones".
    for (const auto& e : chip_names)
        if (std::strlen(e.name) == name.size() && std::memcmp(e.name, name.data(), name.size()) == 0)
            return e.chip;
    return Chip::none;
}

// --- DAC8554 -----------------------------------------------------------

Dac8554Word dac8554_decode_word(std::uint32_t word)
{
    // For example, 0x123456 gives address 0, load 1, channel 1 (B), no power-down and data 0x3456.
    return {simchip_dac8554_word_address(word), simchip_dac8554_word_load(word), simchip_dac8554_word_channel(word),
        simchip_dac8554_word_power_down(word) != 0, simchip_dac8554_word_data(word)};
}

void dac8554_write(Dac8554& dac, std::uint32_t word) { simchip_dac8554_write(&dac, word); }

void dac8554_exchange(Dac8554& dac, std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx)
{
    simchip_dac8554_exchange(&dac, tx.data(), length(tx.size()), rx.data(), length(rx.size()));
}

bool dac8554_drives(const Dac8554& dac, std::uint32_t channel) { return simchip_dac8554_drives(&dac, channel) != 0; }

// --- ADS1158 -----------------------------------------------------------

std::int16_t ads1158_counts_from_volts(double volts)
{
    // NaN compares false with both limits below and would reach the integer cast, which is
    // undefined for it.
    if (std::isnan(volts))
        return 0;
    // Halves round away from zero: 1 V is 710.5 and gives 711, while -1 V is -757.9 and gives
    // -758.
    const double counts = std::round(volts > 0 ? volts * 710.5 : volts * 757.9);
    // The limits are applied while the value is still a double, as casting one outside the 16-bit
    // range is undefined. 50 V is 35525 counts and becomes 32767; infinities end at the limits
    // too.
    if (counts >= 32767.0)
        return 32767;
    if (counts <= -32768.0)
        return -32768;
    return static_cast<std::int16_t>(counts);
}

const simchip_ads1158_reg& ads1158_register_info(Ads1158Register reg)
{
    // An enum value can hold any byte, so the remainder keeps the index below
    // SIMCHIP_ADS1158_REGISTERS.
    return simchip_ads1158_registers[static_cast<std::size_t>(reg) % SIMCHIP_ADS1158_REGISTERS];
}

std::uint8_t ads1158_read_register(const Ads1158& adc, Ads1158Register reg)
{
    return simchip_ads1158_register(&adc, static_cast<std::uint32_t>(reg));
}

void ads1158_reset(Ads1158& adc) { simchip_ads1158_reset(&adc); }

void ads1158_exchange(Ads1158& adc, std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx)
{
    simchip_ads1158_exchange(&adc, nullptr, tx.data(), length(tx.size()), rx.data(), length(rx.size()));
}

// --- Wiring between the chips -----------------------------------------

std::int16_t wire_counts(std::uint16_t code) { return simchip_wire_counts(code); }

bool wiring_any(const Wiring& wiring) { return simchip_wired(wiring.data()) != 0; }

std::int16_t ads1158_input_counts(
    const Ads1158& adc, const Dac8554* dac, const Wiring& wiring, std::uint8_t id, const Signals* signals)
{
    const simchip_wiring w = wiring_of(dac, wiring, signals);
    return simchip_ads1158_input(&adc, &w, id);
}

void ads1158_exchange_wired(Ads1158& adc, const Dac8554& dac, const Wiring& wiring, std::span<const std::uint8_t> tx,
    std::span<std::uint8_t> rx)
{
    const simchip_wiring w = wiring_of(&dac, wiring);
    simchip_ads1158_exchange(&adc, &w, tx.data(), length(tx.size()), rx.data(), length(rx.size()));
}

// --- Any model ---------------------------------------------------------

void chip_reset(ChipState& state, Chip chip)
{
    // Clears everything before the resets, which then put their non-zero start values on top. Both
    // models are reset whichever chip is chosen, so neither is left with old state.
    std::memset(&state, 0, sizeof state);
    state.chip = chip;
    simchip_dac8554_reset(&state.dac);
    ads1158_reset(state.adc);
}

void chip_exchange(ChipState& state, std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx)
{
    switch (state.chip) {
    case Chip::dac8554:
        dac8554_exchange(state.dac, tx, rx);
        break;
    case Chip::ads1158:
        ads1158_exchange(state.adc, tx, rx);
        break;
    case Chip::ones:
        fill(rx, 0xFF);
        break;
    case Chip::loopback:
        // Stops at the shorter span: with 2 bytes sent and room for 4, rx[2] and rx[3] keep what
        // they held.
        for (std::size_t i = 0; i < rx.size() && i < tx.size(); ++i)
            rx[i] = tx[i];
        break;
    case Chip::zeros:
    case Chip::none:
        fill(rx, 0);
        break;
    }
}

void chip_select(ChipState& state, bool selected, const Trace* trace)
{
    // Selecting clocks no bytes, so the wiring, clock states and times stay null or zero. The
    // pointers lead into `state`, so the level is kept there for the next transfer.
    const simchip_target target{
        target_kind(state.chip), &state.dac, &state.adc, nullptr, chip_own_edge, trace, nullptr, nullptr, 0, 0, 0, 0};
    simchip_select(&target, selected ? 1 : 0);
}

bool chip_selected(const ChipState& state)
{
    if (state.chip == Chip::dac8554)
        return state.dac.selected != 0;
    if (state.chip == Chip::ads1158)
        return state.adc.selected != 0;
    // The other kinds keep no select level, so they read as deselected even after chip_select.
    return false;
}

void chip_transfer(ChipState& state, const Dac8554* dac, const Wiring& wiring, std::span<const std::uint8_t> tx,
    std::span<std::uint8_t> rx, std::uint8_t bits, std::uint32_t mode, const Trace* trace, TransferTime time)
{
    simchip_wiring w = wiring_of(dac, wiring, time.signals);
    w.dac_time = time.wired_dac;
    // The wiring goes along when there is a DAC or a set of signals to read; with neither, the
    // target gets a null pointer. Both `w` and the target are locals, valid just for this call.
    const simchip_target target{target_kind(state.chip), &state.dac, &state.adc,
        dac != nullptr || time.signals != nullptr ? &w : nullptr, mode, trace, time.adc, time.dac, time.start_ns,
        time.wire_ns, time.whole_len, time.at};
    // One length serves both directions, so the shorter span sets it: 3 bytes out with room for 8
    // back makes a 3-byte transfer.
    const std::size_t len = tx.size() < rx.size() ? tx.size() : rx.size();
    simchip_transfer(&target, tx.data(), rx.data(), length(len), bits);
}

} // namespace sim
