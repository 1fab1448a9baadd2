// SPDX-License-Identifier: MIT
// Which descriptors of the process are simulated nodes, and which node.
// Lock-free and safe among threads; all-zero means "no node", so before
// the simulator is set up no descriptor (0 included) counts as a node.
#pragma once

namespace sim {

inline constexpr int fdtable_size = 65536;

// Slot of the node open on `fd`, or -1.
int fdtable_get(int fd);
// False when `fd` is beyond the table.
bool fdtable_set(int fd, int slot);
void fdtable_clear(int fd);
// `to` now names what `from` names (dup2 and the like).
void fdtable_copy(int from, int to);
void fdtable_clear_all();
// One past the highest descriptor ever set (0 when none was).
int fdtable_limit();

} // namespace sim
