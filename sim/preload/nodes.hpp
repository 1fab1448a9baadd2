// SPDX-License-Identifier: MIT
// The operations on a node's descriptor, as the kernel and spidev answer them.
// Open, ioctl, read, write, close, dup, close_range, descriptors received
// over a socket, streams closed by the C library, the process's end. Each
// returns the call's result, or -1 with errno, as the C library's function
// does; a descriptor that is no node goes to the kernel.
#pragma once

#include <cstddef>
#include <sys/socket.h>
#include <sys/types.h>

namespace sim {

int node_open(int dirfd, const char* path, int flags, mode_t mode, int large);
int node_ioctl(int fd, unsigned long request, void* arg);
ssize_t node_read(int fd, void* buf, std::size_t count);
ssize_t node_write(int fd, const void* buf, std::size_t count);
int node_close(int fd);
int node_dup(int fd);
// dup2 (`dup3_rules` false) or dup3 of `from` onto `to`.
int node_dup3(int from, int to, int flags, bool dup3_rules);
// fcntl's commands that concern nodes (duplication, and on a node those of
// file_calls.hpp): true with `result` set when handled here, false for the
// C library to do.
bool node_fcntl(int fd, int cmd, void* arg, int& result);
int node_close_range(unsigned first, unsigned last, int flags);
// Descriptors that came in a received message are noted as what they are.
void note_received_message(msghdr& msg);

// A stream on `fd` is about to be closed or reopened by the C library
// (its buffer already flushed): its bytes go to the node and the
// descriptor is forgotten. The node's slot, or -1.
int stream_release(int fd);
// After that: spidev's last close if it was the last open file.
void stream_released(int slot);

// At the process's end: the nodes' descriptors are flushed and closed.
void nodes_finish();
// For spidev_sim_restart: every node descriptor is closed.
void nodes_close_all();

} // namespace sim
