// SPDX-License-Identifier: MIT
// ADS1158 knowledge: the read frame, the status byte and the conversion.
#pragma once

#include <cstdint>

namespace adc {

// Pulse convert, then channel data read in register format (MUL set): the
// chip answers with a status byte and the 16-bit result, high byte first.
inline constexpr std::uint8_t pulse_convert = 0x80;
inline constexpr std::uint8_t read_channel_data = 0x30;

// Where the answer stands in the receive buffer.
inline constexpr std::uint32_t status_byte = 2;
inline constexpr std::uint32_t result_high = 3;
inline constexpr std::uint32_t result_low = 4;

inline constexpr std::uint8_t status_new = 0x80; // a result not read before
inline constexpr std::uint8_t status_id_mask = 0x1F;

inline constexpr int first_channel = 1;
inline constexpr int last_channel = 16;

// Channel N is the chip's single-ended input AIN(N-1), channel ID N + 7.
constexpr std::uint8_t channel_id(int channel) { return static_cast<std::uint8_t>(channel + 7); }

// A fresh result of the wanted channel; bits 6 and 5 (OVF, SUPPLY) do not matter.
constexpr bool fresh_result_of(std::uint8_t status, int channel)
{
    return (status & status_new) != 0 && (status & status_id_mask) == channel_id(channel);
}

// Result bytes (two's complement, high byte first) to volts at the board's
// input: 7105 counts are 10 V above zero, 7579 counts 10 V below it.
constexpr double calcVoltage(std::uint8_t high, std::uint8_t low)
{
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(high << 8 | low));
    if (value > 0)
        return static_cast<double>(value) / 7105.0 * 10.0;
    return static_cast<double>(value) / 7579.0 * 10.0;
}

} // namespace adc
