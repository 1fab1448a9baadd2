// SPDX-License-Identifier: MIT
// The descriptor table: which of the process's descriptors are which node.
// Per descriptor the node, the access and the open file (its inode) noted.
// Lock-free and safe among threads; all-zero means "no node", so before
// the simulator is set up no descriptor (0 included) counts as a node.
#pragma once

#include <cstdint>

namespace sim {

inline constexpr int fdtable_size = 65536;

// What a node's open file allows, as the access mode (O_ACCMODE) it was
// opened with says: the kernel refuses read on a file without read access
// and write on one without write access (EBADF) before the driver sees
// them. Mode 3 gives neither, only ioctl.
enum class Access : std::uint8_t { read_write = 0, read_only = 1, write_only = 2, neither = 3 };

// The access of an open file's flags (open's, or fcntl F_GETFL's).
Access access_of_flags(int flags);
inline bool can_read(Access a) { return a == Access::read_write || a == Access::read_only; }
inline bool can_write(Access a) { return a == Access::read_write || a == Access::write_only; }

// The low bits of an inode number the table keeps.
inline constexpr std::uint64_t fdtable_inode_mask = (std::uint64_t{1} << 48U) - 1;

// Slot of the node open on `fd`, or -1.
int fdtable_get(int fd);
// The access of the node's file on `fd` (read_write when it is no node).
Access fdtable_access(int fd);
// The inode number (its low 48 bits) of the node's file on `fd`, 0 when
// none was noted.
std::uint64_t fdtable_inode(int fd);
// False when `fd` is beyond the table or `slot` out of range.
bool fdtable_set(int fd, int slot, Access access = Access::read_write, std::uint64_t inode = 0);
void fdtable_clear(int fd);
// `to` now names what `from` names (dup2 and the like).
void fdtable_copy(int from, int to);
void fdtable_clear_all();
// One past the highest descriptor ever set (0 when none was).
int fdtable_limit();

} // namespace sim
