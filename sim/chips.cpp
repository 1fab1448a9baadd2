/*
 * Simulates SPI chips one frame at a time: chip_exchange picks the model from state.chip, and the
 * model answers tx in rx from the state it keeps between frames. A DAC frame becomes one word that
 * changes buffers and outputs. An ADC frame can start a conversion or read the last result, and a
 * conversion finishes at the start of a later frame. chip_reset comes first, as it chooses the
 * model and builds the ADC's scan list.
 */
#include "chips.hpp"

#include <cmath>
#include <cstring>

namespace sim {

namespace {

struct ChipEntry {
    Chip chip;
    const char* name;
};

// Chip::none has no row, so chip_name gives nullptr for it, while chip_from_name returns it for an
// unknown name.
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
    // The length is compared first, so memcmp stays within both strings, name needs no terminating
    // NUL, and a prefix such as "dac" does not match.
    for (const auto& e : chip_names)
        if (std::strlen(e.name) == name.size() && std::memcmp(e.name, name.data(), name.size()) == 0)
            return e.chip;
    return Chip::none;
}

// --- DAC8554 -----------------------------------------------------------

void dac_write(Dac8554& dac, std::uint32_t word)
{
    const DacWord w = decode_dac_word(word);
    // Counted before the address check, so words for another chip count too.
    ++dac.words;
    if (w.address != 0)
        return; // addressed to another chip on the same select
    const auto store = [&](unsigned ch) {
        dac.buffer[ch] = w.data;
        dac.powered_down[ch] = w.power_down ? 1 : 0;
    };
    switch (w.load) {
    case 0: // store in the channel's buffer only
        store(w.channel);
        break;
    case 1: // store and update that channel
        store(w.channel);
        dac.output[w.channel] = dac.buffer[w.channel];
        break;
    // Values stored earlier with load 0 reach the outputs here together with this one.
    case 2: // store, then update all four from their buffers
        store(w.channel);
        dac.output = dac.buffer;
        break;
    case 3: // broadcast: the data goes to every channel
        for (unsigned ch = 0; ch < 4; ++ch)
            store(ch);
        dac.output = dac.buffer;
        break;
    }
}

void dac_exchange(Dac8554& dac, std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx)
{
    fill(rx, 0);
    if (tx.size() < 3)
        return;
    // The first byte is the most significant: 0x10 0x80 0x00 gives 0x108000. Bytes after the third
    // are ignored.
    dac_write(dac, (std::uint32_t{tx[0]} << 16) | (std::uint32_t{tx[1]} << 8) | tx[2]);
}

// --- ADS1158 -----------------------------------------------------------

std::int16_t adc_counts_from_volts(double volts)
{
    // NaN fails both limit tests below and would reach the cast, which is undefined for it.
    if (std::isnan(volts))
        return 0;
    // The scale depends on the sign, and halves round away from zero: 1 V gives 710.5, so 711, and
    // -1 V gives -758.
    const double counts = std::round(volts > 0 ? volts * 710.5 : volts * 757.9);
    if (counts >= 32767.0)
        return 32767;
    if (counts <= -32768.0)
        return -32768;
    return static_cast<std::int16_t>(counts);
}

void adc_reset(Ads1158& adc)
{
    // This also clears the input values and `wait`, so set those after a reset.
    std::memset(&adc, 0, sizeof adc);
    for (std::uint8_t i = 0; i < adc_inputs; ++i)
        adc.scan[i] = static_cast<std::uint8_t>(adc_first_single_ended_id + i);
    adc.scan_length = adc_inputs;
}

void adc_exchange(Ads1158& adc, std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx)
{
    fill(rx, 0);
    if (tx.empty())
        return; // no chip select cycle, nothing happens

    // A conversion started by an earlier pulse completes after `wait` reads.
    if (adc.converting) {
        if (adc.waiting == 0) {
            const std::uint8_t id = adc.scan[adc.scan_position];
            adc.status = static_cast<std::uint8_t>(ads_status_new | id);
            adc.result = adc.value[id];
            adc.scan_position = static_cast<std::uint8_t>((adc.scan_position + 1) % adc.scan_length);
            adc.converting = false;
        } else {
            --adc.waiting;
        }
    }

    std::size_t i = 0;
    while (i < tx.size()) {
        const std::uint8_t command = tx[i] >> 5;
        if (command == (ads_pulse_convert >> 5)) {
            // A pulse during a conversion does not restart the wait. Refusing an empty scan keeps
            // the modulo above from dividing by zero.
            if (!adc.converting && adc.scan_length != 0) {
                adc.converting = true;
                adc.waiting = adc.wait;
            }
            ++i;
        } else if (command == (ads_read_register_format >> 5)) {
            // Status byte, then the result high byte first; the status
            // shows NEW once per result.
            const auto result = static_cast<std::uint16_t>(adc.result);
            const std::array<std::uint8_t, 3> reply{
                adc.status, static_cast<std::uint8_t>(result >> 8), static_cast<std::uint8_t>(result)};
            for (std::size_t k = 0; k < reply.size() && i + 1 + k < rx.size(); ++k)
                rx[i + 1 + k] = reply[k];
            // NEW survives when rx had no room for the status byte. A pulse earlier in this frame
            // does not affect the reply, since completion is checked only at frame start.
            if (i + 1 < rx.size())
                adc.status = static_cast<std::uint8_t>(adc.status & ~ads_status_new);
            return; // the rest of the frame clocks out the data
        } else {
            return; // commands the model does not know are ignored
        }
    }
}

// --- Any model ---------------------------------------------------------

void chip_reset(ChipState& state, Chip chip)
{
    std::memset(&state, 0, sizeof state);
    state.chip = chip;
    // Must follow the memset, which would wipe the scan list.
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

} // namespace sim
