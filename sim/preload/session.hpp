// SPDX-License-Identifier: MIT
// What this process simulates: its settings and the board it shares.
// The settings it was given, the board it shares with the other processes, its
// nodes' slots there, and the event log's transfer count; set up once, when the
// library is loaded.
#pragma once

#include "board.hpp"
#include "board_file.hpp"
#include "config.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace sim {

extern Config config;
extern BoardFile board;
// The board's lock as the library's requests take it: a signal whose
// handler the program installed waits, while it is held, until it is given
// back (signals.hpp), so a handler can use the nodes too.
void lock_board();
void unlock_board();
// Paths that no node is configured for: handed to the kernel, or, while
// confined, refused with ENOENT so that nothing outside the board is opened.
extern bool confined;

// Reads the settings, opens the log and sets the board up; gives up on a
// bad setting or board.
void session_start();
// The settings read again and the board started afresh (for programs that
// run the tools in-process, one run after another).
void session_restart();
[[noreturn]] void give_up(const char* why);

// The board's name in its nodes' memfd names: the state file's device and
// inode, or for a board kept in the process only, the process.
const char* board_id();
// The byte whose lock marks an open file of the node in `slot` (see
// node_files.hpp). Called with the board locked.
std::uint64_t node_mark(int slot);
NodeState& node_state(int slot);

// True when an injected failure applies to this occurrence of `op` on the
// board; errno is then set. Called with the board locked.
bool injected(Op op);
// The board slot of the node `path` names, or -1.
int node_for_path(int dirfd, const char* path);

// The first bytes of a transfer both ways, as hex for the event log.
struct TransferHex {
    std::array<char, 2 * 1024 + 4> tx;
    std::array<char, 2 * 1024 + 4> rx;
};
// True, with `hex` filled, when this transfer goes into the event log: the
// log is on and its transfer limit not reached yet. Called with the board
// locked.
bool log_transfer_hex(TransferHex& hex, std::span<const std::uint8_t> tx, std::span<const std::uint8_t> rx);

} // namespace sim
