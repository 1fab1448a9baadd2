// SPDX-License-Identifier: MIT
// The board kept in a file and shared among processes like the kernel
// shares a device: every process maps the file and holds the file's lock
// (an fcntl record lock, plus a mutex among the process's threads) for
// the set-up and for each request, so nothing is lost between them.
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
// file is a fresh board; anything but a complete, consistent board is
// refused with the reason in `why`. Pure, so it can be fuzzed.
bool board_load(std::span<const unsigned char> bytes, BoardImage& out, std::span<char> why);

// Opens and maps the board in `path`, creating a fresh one when the file is
// missing or empty; refuses, without writing, a file that is not a board.
// The descriptor is kept at 100 or above, close-on-exec.
bool board_file_open(const char* path, BoardFile& file, std::span<char> why);
// Reads the board in `path` without changing the file; a missing file is
// an error.
bool board_file_read(const char* path, BoardImage& out, std::span<char> why);

void board_lock(const BoardFile& file);
void board_unlock(const BoardFile& file);

} // namespace sim
