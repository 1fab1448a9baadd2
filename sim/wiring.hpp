// A DAC output wired to an ADC input on the simulated board.
#pragma once

#include <cstdint>

namespace sim {

// Counts an ADS1158 input reads from a DAC8554 output holding `code`: the
// output's volts (5.02 V * code / 65536) through the board's input stage
// (710.5 counts per volt above zero), rounded; integer arithmetic only, so
// every build and the kernel's model agree to the count.
constexpr std::int16_t wire_counts(std::uint16_t code)
{
    return static_cast<std::int16_t>((std::uint64_t{code} * 356671U + 3276800U) / 6553600U);
}

static_assert(wire_counts(0) == 0);
static_assert(wire_counts(32637) == 1776); // 2.50 V
static_assert(wire_counts(65535) == 3567);

} // namespace sim
