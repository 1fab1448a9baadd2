// SPDX-License-Identifier: MIT
#include "chips.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace sim {

namespace {

struct ChipEntry {
    Chip chip;
    const char* name;
};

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

std::uint32_t length(std::size_t size) { return static_cast<std::uint32_t>(size < UINT32_MAX ? size : UINT32_MAX); }

// What the chip makes of its select rising in the middle of a word or
// before a command's data, apart from the select itself, which runs often.
[[gnu::noinline, gnu::cold]] void trace_frame_end(ChipState& state, const Trace* trace)
{
    const std::uint32_t kind = state.chip == Chip::dac8554 ? SIMCHIP_DAC
        : state.chip == Chip::ads1158                      ? SIMCHIP_ADC
                                                           : SIMCHIP_NONE;
    const simchip_target target{kind, &state.dac, &state.adc, nullptr, chip_own_edge, trace};
    simchip_trace_frame_end(&target);
}

simchip_wiring wiring_of(const Dac8554* dac, const Wiring& wiring)
{
    simchip_wiring w{dac, {}};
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
    for (const auto& e : chip_names)
        if (std::strlen(e.name) == name.size() && std::memcmp(e.name, name.data(), name.size()) == 0)
            return e.chip;
    return Chip::none;
}

// --- DAC8554 -----------------------------------------------------------

DacWord decode_dac_word(std::uint32_t word)
{
    return {simchip_dac_word_address(word), simchip_dac_word_load(word), simchip_dac_word_channel(word),
        simchip_dac_word_power_down(word) != 0, simchip_dac_word_data(word)};
}

void dac_write(Dac8554& dac, std::uint32_t word) { simchip_dac_write(&dac, word); }

void dac_exchange(Dac8554& dac, std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx)
{
    simchip_dac_exchange(&dac, tx.data(), length(tx.size()), rx.data(), length(rx.size()));
}

bool dac_drives(const Dac8554& dac, std::uint32_t channel) { return simchip_dac_drives(&dac, channel) != 0; }

// --- ADS1158 -----------------------------------------------------------

std::int16_t adc_counts_from_volts(double volts)
{
    if (std::isnan(volts))
        return 0;
    const double counts = std::round(volts > 0 ? volts * 710.5 : volts * 757.9);
    if (counts >= 32767.0)
        return 32767;
    if (counts <= -32768.0)
        return -32768;
    return static_cast<std::int16_t>(counts);
}

void adc_reset(Ads1158& adc) { simchip_adc_reset(&adc); }

void adc_exchange(Ads1158& adc, std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx)
{
    simchip_adc_exchange(&adc, tx.data(), length(tx.size()), rx.data(), length(rx.size()));
}

// --- Wiring between the chips -----------------------------------------

std::int16_t wire_counts(std::uint16_t code) { return simchip_wire_counts(code); }

bool wiring_any(const Wiring& wiring) { return simchip_wired(wiring.data()) != 0; }

std::int16_t adc_input_counts(const Ads1158& adc, const Dac8554* dac, const Wiring& wiring, std::uint8_t id)
{
    const simchip_wiring w = wiring_of(dac, wiring);
    return simchip_adc_input(&adc, &w, id);
}

void adc_exchange_wired(Ads1158& adc, const Dac8554& dac, const Wiring& wiring, std::span<const std::uint8_t> tx,
    std::span<std::uint8_t> rx)
{
    const simchip_wiring w = wiring_of(&dac, wiring);
    simchip_adc_exchange_wired(&adc, &w, tx.data(), length(tx.size()), rx.data(), length(rx.size()));
}

// --- Any model ---------------------------------------------------------

void chip_reset(ChipState& state, Chip chip)
{
    std::memset(&state, 0, sizeof state);
    state.chip = chip;
    adc_reset(state.adc);
}

void chip_exchange(ChipState& state, std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx)
{
    switch (state.chip) {
    case Chip::dac8554:
        dac_exchange(state.dac, tx, rx);
        break;
    case Chip::ads1158:
        adc_exchange(state.adc, tx, rx);
        break;
    case Chip::ones:
        fill(rx, 0xFF);
        break;
    case Chip::loopback:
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
    if (trace != nullptr && !selected) [[unlikely]]
        trace_frame_end(state, trace);
    if (state.chip == Chip::dac8554)
        simchip_dac_select(&state.dac, selected ? 1 : 0);
    else if (state.chip == Chip::ads1158)
        simchip_adc_select(&state.adc, selected ? 1 : 0);
}

bool chip_selected(const ChipState& state)
{
    if (state.chip == Chip::dac8554)
        return state.dac.selected != 0;
    if (state.chip == Chip::ads1158)
        return state.adc.selected != 0;
    return false;
}

void chip_transfer(ChipState& state, const Dac8554* dac, const Wiring& wiring, std::span<const std::uint8_t> tx,
    std::span<std::uint8_t> rx, std::uint8_t bits, std::uint32_t mode, const Trace* trace)
{
    const simchip_wiring w = wiring_of(dac, wiring);
    simchip_target target{SIMCHIP_NONE, &state.dac, &state.adc, dac != nullptr ? &w : nullptr, mode, trace};
    switch (state.chip) {
    case Chip::dac8554:
        target.kind = SIMCHIP_DAC;
        break;
    case Chip::ads1158:
        target.kind = SIMCHIP_ADC;
        break;
    case Chip::ones:
        target.kind = SIMCHIP_ONES;
        break;
    case Chip::loopback:
        target.kind = SIMCHIP_LOOPBACK;
        break;
    case Chip::zeros:
    case Chip::none:
        break;
    }
    const std::size_t len = tx.size() < rx.size() ? tx.size() : rx.size();
    simchip_transfer(&target, tx.data(), rx.data(), length(len), bits);
}

} // namespace sim
