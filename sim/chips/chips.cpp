// SPDX-License-Identifier: MIT
#include "chips.hpp"

#include "chip_model.h"

#include <bit>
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

// --- Layout shared with chip_model.h ------------------------------------

static_assert(sizeof(Dac8554) == sizeof(simchip_dac8554));
static_assert(offsetof(Dac8554, buffer) == offsetof(simchip_dac8554, buffer));
static_assert(offsetof(Dac8554, output) == offsetof(simchip_dac8554, output));
static_assert(offsetof(Dac8554, powered_down) == offsetof(simchip_dac8554, powered_down));
static_assert(offsetof(Dac8554, words) == offsetof(simchip_dac8554, words));
static_assert(offsetof(Dac8554, shift) == offsetof(simchip_dac8554, shift));
static_assert(offsetof(Dac8554, shifted) == offsetof(simchip_dac8554, shifted));
static_assert(offsetof(Dac8554, selected) == offsetof(simchip_dac8554, selected));
static_assert(sizeof(Ads1158) == sizeof(simchip_ads1158));
static_assert(offsetof(Ads1158, value) == offsetof(simchip_ads1158, value));
static_assert(offsetof(Ads1158, scan) == offsetof(simchip_ads1158, scan));
static_assert(offsetof(Ads1158, scan_length) == offsetof(simchip_ads1158, scan_length));
static_assert(offsetof(Ads1158, scan_position) == offsetof(simchip_ads1158, scan_position));
static_assert(offsetof(Ads1158, status) == offsetof(simchip_ads1158, status));
static_assert(offsetof(Ads1158, result) == offsetof(simchip_ads1158, result));
static_assert(offsetof(Ads1158, wait) == offsetof(simchip_ads1158, wait));
static_assert(offsetof(Ads1158, waiting) == offsetof(simchip_ads1158, waiting));
static_assert(offsetof(Ads1158, converting) == offsetof(simchip_ads1158, converting));
static_assert(offsetof(Ads1158, selected) == offsetof(simchip_ads1158, selected));
static_assert(offsetof(Ads1158, phase) == offsetof(simchip_ads1158, phase));
static_assert(offsetof(Ads1158, sent) == offsetof(simchip_ads1158, sent));
static_assert(adc_inputs == SIMCHIP_ADC_INPUTS && adc_first_single_ended_id == SIMCHIP_ADC_FIRST_SINGLE_ENDED_ID);
static_assert(ads_pulse_convert == SIMCHIP_ADS_PULSE_CONVERT && ads_status_new == SIMCHIP_ADS_STATUS_NEW);
static_assert(ads_read_register_format == SIMCHIP_ADS_READ_REGISTER_FORMAT && unwired == SIMCHIP_UNWIRED);
static_assert(sizeof(Wiring) == sizeof(simchip_wiring::source));

namespace {

std::uint32_t length(std::size_t size) { return static_cast<std::uint32_t>(size < UINT32_MAX ? size : UINT32_MAX); }

} // namespace

// --- DAC8554 -----------------------------------------------------------

DacWord decode_dac_word(std::uint32_t word)
{
    return {simchip_dac_word_address(word), simchip_dac_word_load(word), simchip_dac_word_channel(word),
        simchip_dac_word_power_down(word) != 0, simchip_dac_word_data(word)};
}

void dac_write(Dac8554& dac, std::uint32_t word)
{
    auto c = std::bit_cast<simchip_dac8554>(dac);
    simchip_dac_write(&c, word);
    dac = std::bit_cast<Dac8554>(c);
}

void dac_exchange(Dac8554& dac, std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx)
{
    auto c = std::bit_cast<simchip_dac8554>(dac);
    simchip_dac_exchange(&c, tx.data(), length(tx.size()), rx.data(), length(rx.size()));
    dac = std::bit_cast<Dac8554>(c);
}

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

void adc_reset(Ads1158& adc)
{
    auto c = std::bit_cast<simchip_ads1158>(adc);
    simchip_adc_reset(&c);
    adc = std::bit_cast<Ads1158>(c);
}

void adc_exchange(Ads1158& adc, std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx)
{
    auto c = std::bit_cast<simchip_ads1158>(adc);
    simchip_adc_exchange(&c, tx.data(), length(tx.size()), rx.data(), length(rx.size()));
    adc = std::bit_cast<Ads1158>(c);
}

// --- Wiring between the chips -----------------------------------------

std::int16_t wire_counts(std::uint16_t code) { return simchip_wire_counts(code); }

namespace {

simchip_wiring c_wiring(const simchip_dac8554* dac, const Wiring& wiring)
{
    simchip_wiring w{dac, {}};
    std::memcpy(w.source, wiring.data(), sizeof w.source);
    return w;
}

} // namespace

bool wiring_any(const Wiring& wiring) { return simchip_wired(wiring.data()) != 0; }

std::int16_t adc_input_counts(const Ads1158& adc, const Dac8554* dac, const Wiring& wiring, std::uint8_t id)
{
    const auto a = std::bit_cast<simchip_ads1158>(adc);
    simchip_dac8554 d{};
    if (dac != nullptr)
        d = std::bit_cast<simchip_dac8554>(*dac);
    const simchip_wiring w = c_wiring(dac != nullptr ? &d : nullptr, wiring);
    return simchip_adc_input(&a, &w, id);
}

void adc_exchange_wired(Ads1158& adc, const Dac8554& dac, const Wiring& wiring, std::span<const std::uint8_t> tx,
    std::span<std::uint8_t> rx)
{
    auto a = std::bit_cast<simchip_ads1158>(adc);
    const auto d = std::bit_cast<simchip_dac8554>(dac);
    const simchip_wiring w = c_wiring(&d, wiring);
    simchip_adc_exchange_wired(&a, &w, tx.data(), length(tx.size()), rx.data(), length(rx.size()));
    adc = std::bit_cast<Ads1158>(a);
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

void chip_select(ChipState& state, bool selected)
{
    if (state.chip == Chip::dac8554) {
        auto c = std::bit_cast<simchip_dac8554>(state.dac);
        simchip_dac_select(&c, selected ? 1 : 0);
        state.dac = std::bit_cast<Dac8554>(c);
    } else if (state.chip == Chip::ads1158) {
        auto c = std::bit_cast<simchip_ads1158>(state.adc);
        simchip_adc_select(&c, selected ? 1 : 0);
        state.adc = std::bit_cast<Ads1158>(c);
    }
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
    std::span<std::uint8_t> rx, std::uint8_t bits)
{
    auto d = std::bit_cast<simchip_dac8554>(state.dac);
    auto a = std::bit_cast<simchip_ads1158>(state.adc);
    simchip_dac8554 wired{};
    if (dac != nullptr)
        wired = std::bit_cast<simchip_dac8554>(*dac);
    const simchip_wiring w = c_wiring(&wired, wiring);
    simchip_target target{SIMCHIP_NONE, &d, &a, dac != nullptr ? &w : nullptr};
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
    state.dac = std::bit_cast<Dac8554>(d);
    state.adc = std::bit_cast<Ads1158>(a);
}

} // namespace sim
