// SPDX-License-Identifier: MIT
// DAC8554 knowledge: voltage to code, the clamp, and the command frame.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

namespace dac {

// Reference of the board's DAC8554: the output for code c is 5.02 V * c / 65536.
inline constexpr double full_scale = 5.02;
inline constexpr float full_scale_f = 5.02f;
inline constexpr float code_scale = 65536.0f;
inline constexpr std::int32_t max_code = 0xFFFF;

// Control bytes per DAC number - 1: address pins low, LD1 LD0 = 10 (store in
// the channel's buffer, then update all four outputs), channel select in
// bits 2..1, PD0 = 0.
inline constexpr std::array<std::uint8_t, 4> DAC{0x20, 0x22, 0x24, 0x26};

// Voltage to code, no clamp: the product with 65536 in single precision,
// the division by 5.02 in double, truncated toward zero. Quotients that an
// int32 cannot hold saturate and NaN gives 0, so every float has a defined
// result.
constexpr std::int32_t calcVoltage(float volts)
{
    const double quotient = static_cast<double>(volts * code_scale) / full_scale;
    if (!(quotient == quotient))
        return 0;
    if (quotient >= 2147483648.0)
        return std::numeric_limits<std::int32_t>::max();
    if (quotient <= -2147483649.0)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(quotient);
}

// Which voltages the tool takes: not negative (-0 is not below 0), not NaN.
constexpr bool voltage_accepted(float volts) { return volts >= 0.0f; }

// What one run sends and reports for an accepted voltage.
struct Setpoint {
    float volts; // as reported, 5.02 after the clamp
    std::int32_t code; // 0..65535
};

constexpr Setpoint setpoint(float volts)
{
    if (static_cast<double>(volts) > full_scale)
        return {full_scale_f, max_code};
    return {volts, calcVoltage(volts)};
}

// Control byte, then the code high byte first.
constexpr std::array<std::uint8_t, 3> command_frame(int dac_number, std::int32_t code)
{
    const auto c = static_cast<std::uint32_t>(code);
    return {
        DAC[static_cast<unsigned>(dac_number - 1)], static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)};
}

inline constexpr int first_dac = 1;
inline constexpr int last_dac = static_cast<int>(DAC.size());

} // namespace dac
