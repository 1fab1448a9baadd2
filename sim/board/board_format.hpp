// SPDX-License-Identifier: MIT
// The board file's format: the board image (the state every process maps
// and changes in place), its lock, then a table that tags each field of
// the image: what it is (a tag no later version gives another meaning),
// where it lies, its element size and count. A later version reads a file
// of this version by tags alone, whatever its own layout: fields it does
// not know are skipped, fields the file lacks start as a chip's reset
// leaves them.
//
//   offset 0           the image: "SIPS", the board version, the image's
//                      size, then the board (board.hpp)
//   image_size, up to a multiple of 64
//                      the lock (72 bytes, board_file.cpp)
//   after the lock     the table head ("TAGS", its entry count and size,
//                      where the nodes lie and how far apart), its entries
//
// Version 5 files, from before the table, are the image (and the lock):
// their layout is kept here as a table of its own, so they are read the
// same way. Every number is little-endian, as on every target.
#pragma once

#include "board.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace sim {

enum class FieldScope : std::uint8_t {
    board, // offset in the image
    node, // offset in each node
};

enum class FieldKind : std::uint8_t {
    unsigned_int,
    signed_int,
    text, // bytes; a NUL ends the text
};

struct BoardField {
    std::uint16_t tag;
    FieldScope scope;
    FieldKind kind;
    std::uint8_t size; // of one element: 1, 2, 4 or 8 (1 for text)
    std::uint16_t count; // elements
    std::uint32_t offset;
};

// Where a layout keeps its nodes.
struct BoardLayout {
    std::uint32_t image_size;
    std::uint32_t node_at;
    std::uint32_t node_stride;
    std::uint32_t node_count;
    std::span<const BoardField> fields;
};

// This version's layout, version 5's as its files hold it, and version 6's
// first layout (before the board clock's fields) as its files hold it.
BoardLayout board_layout();
BoardLayout board_layout_v5();
BoardLayout board_layout_v6_first();

// The fields of this version's table.
inline constexpr std::size_t board_field_count = 48;

// Where this version's file keeps the lock and the table, and its size.
constexpr std::size_t board_lock_offset() { return (sizeof(BoardImage) + 63) / 64 * 64; }
constexpr std::size_t board_table_offset() { return board_lock_offset() + 72; }
constexpr std::size_t board_format_size() { return board_table_offset() + 32 + board_field_count * 12; }

// Writes this version's table (head and entries) into `out`, which holds
// board_format_size() - board_table_offset() bytes.
void board_table_write(std::span<unsigned char> out);

// The bytes of a board file of this version holding `board` (its lock
// free) into `out`, which holds board_format_size() bytes.
void board_file_bytes(const BoardImage& board, std::span<unsigned char> out);

// Reads a board of any version from board_oldest_version up to this one
// from the bytes of its file into `out`: by the file's own table, or
// version 5's layout. Nodes start as their chip's reset leaves them, then
// take every field the file has. False, with the reason in `why`, for a
// file of another version or one whose image or table is cut short or
// points outside the file; the board's own checks come after.
bool board_read(std::span<const unsigned char> bytes, BoardImage& out, std::span<char> why);

} // namespace sim
