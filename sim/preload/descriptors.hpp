// SPDX-License-Identifier: MIT
// This process's descriptors of nodes, and spidev's last close.
// The table is kept right however descriptors are closed, duplicated, passed or
// inherited (a vfork child, which shares the memory but not the descriptors,
// never changes it), each node's open file checked against the table where it
// matters, and the last close found through the marks the kernel keeps on the
// open files (node_files.hpp).
#pragma once

#include "fdtable.hpp"
#include "node_files.hpp"

#include <cstdint>

namespace sim {

// A descriptor of a node: its slot (-1: no node), access, and inode.
struct NodeFd {
    int slot;
    Access access;
    std::uint64_t inode;
};

// Notes this process as the table's owner (again in each forked child) and
// adopts the nodes' descriptors inherited through exec.
void descriptors_start();

// The node open on `fd` as the table says: no system call in the process
// that owns the table; in a vfork child the open file itself is checked.
NodeFd node_of(int fd);
// A descriptor the table does not know that is an open file of a node of
// this board (passed over a socket, inherited, made by a call the library
// does not see): noted now. Its node, or slot -1.
NodeFd adopt(int fd);
// Descriptors received over a socket: each is noted as the node it is, or
// as none.
void note_received(int fd);

// Whether the file a descriptor is open on (`st`) is the open file `nf`
// noted.
bool same_open_file(const NodeFd& nf, const FileStat& st);
// The device of the memfds (0 until the first node was opened).
std::uint64_t memfd_device();
void note_memfd_device(std::uint64_t dev);

// Table changes, made only where the table is this process's own (not in a
// vfork child): `fd` is the node `nf`, is no node, or names what `from`
// names.
void note_node(int fd, const NodeFd& nf);
void forget(int fd);
void note_copy(int from, int to);

// Whether any open file of the node in `slot` is left, in any process.
// Called with the board locked.
bool node_open_anywhere(int slot);
// spidev's last close, when no open file of the node in `slot` is left:
// its speed goes back to the device's. Called with the board locked;
// errno is kept.
void settle_last_close(int slot);

} // namespace sim
