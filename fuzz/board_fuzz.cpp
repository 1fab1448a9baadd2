// SPDX-License-Identifier: MIT
// libFuzzer target for the simulator's board loader: any bytes as a board
// file. A board the loader accepts must then be safe to use: every node's
// chip takes transfers (the ADC with a wire applied) and the board can be
// shown, with no fault of any sanitizer.
#include "board.hpp"
#include "board_file.hpp"
#include "config.hpp"
#include "driver.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace {

sim::Config wired{};
int null_fd = -1;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    return sim::parse_wires(wired, "A=AIN0,D=AIN15") && null_fd >= 0 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static sim::BoardImage board;
    std::array<char, 256> why{};
    if (!sim::board_load({data, size}, board, why))
        return 0;
    sim::board_show(board, wired, null_fd);
    // A read of the ADC's data and a DAC word, twice, through every node.
    constexpr std::array<std::uint8_t, 5> frame{0x80, 0x30, 0x00, 0x00, 0x00};
    std::array<std::uint8_t, 5> rx{};
    for (int round = 0; round < 2; ++round) {
        for (sim::NodeState& node : board.nodes)
            sim::driver_exchange(board, wired, node, frame, rx);
    }
    std::array<char, 256> still{};
    if (!sim::board_check(board, still))
        __builtin_trap(); // transfers must keep a board consistent
    return 0;
}
