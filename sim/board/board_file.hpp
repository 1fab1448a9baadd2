// SPDX-License-Identifier: MIT
// The board kept in a file and shared among processes like the kernel
// shares a device: every process maps the file and holds the board's lock
// for each request, so nothing is lost between them.
//
// The file is the board image followed by the lock: one 32-bit word, laid
// out alike in every ABI (a 32-bit and a 64-bit program may share a board),
// that names the holding process; the threads of a process take a mutex
// of their own before it. Both are taken and given back without a system
// call when no one waits. A waiter sleeps on the word (a futex) and looks
// now and then whether the holder still lives: a process that died holding
// it (killed, or a zombie) stops no one. The next one takes the word over
// and finds the board as the interrupted request left it, and
// board_recover puts back into range what that request left out of range.
//
// Opening (set-up) is serialised by a record lock, and every process that
// has the file open or mapped holds an open-file-description lock on it
// (the kernel drops it with the last descriptor and mapping). The
// first process to open the file while no other has it open makes the
// lock afresh, so whatever a file copied, or left by a process of an
// earlier boot, holds in its lock never blocks anyone.
#pragma once

#include "board.hpp"

#include <cstddef>
#include <span>

namespace sim {

struct BoardFile {
    int fd; // -1: no file, the board lives in this process only
    BoardImage* image;
};

// Checks bytes read from a board file and copies them into `out`: an empty
// file is a fresh board; a board of this version whose nodes a request cut
// short (a process killed mid-request) is repaired as board_recover does;
// anything else that is not a complete board of this version is refused
// with the reason in `why`. Pure, so it can be fuzzed.
bool board_load(std::span<const unsigned char> bytes, BoardImage& out, std::span<char> why);

// Opens and maps the board in `path`, creating a fresh one when the file is
// missing or empty; refuses, without writing, a file that is not a board.
// The descriptor is kept at 100 or above, close-on-exec; it holds this
// process's claim on the file, so it stays open while the board is used.
bool board_file_open(const char* path, BoardFile& file, std::span<char> why);
// Reads the board in `path` without changing it (a request in progress
// elsewhere is waited for); a missing file is an error.
bool board_file_read(const char* path, BoardImage& out, std::span<char> why);
// The size of a board file (a file of just sizeof(BoardImage) bytes, from
// before the lock was kept in it, is taken and grown to it).
std::size_t board_file_size();

void board_lock(const BoardFile& file);
void board_unlock(const BoardFile& file);

// After a process died holding the lock, or on a board file left so: every
// node that fails its check (a field the interrupted request left out of
// range) is repaired, keeping what the request did as a chip keeps what a
// frame cut short on the wire did (each chip's repair, driver settings out
// of range back to spidev's defaults); a node that cannot be (an unknown
// chip, a bad path) powers up afresh or is freed. The number of nodes
// repaired or reset.
std::size_t board_recover(BoardImage& board);

} // namespace sim
