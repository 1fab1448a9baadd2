// SPDX-License-Identifier: MIT
// What the kernel decides for a node's file before spidev sees a call.
// The requests every file takes (close-on-exec, O_NONBLOCK, O_ASYNC), the
// calls spidev's file refuses (lseek, pread, pwrite, mmap), and the record
// locks, which are answered here so that they never meet the lock that marks
// each node's open file (node_files.hpp).
#pragma once

#include <cstddef>

namespace sim {

// The name of a request the kernel answers for every file before the
// driver, which the node's file answers as spidev's does; nullptr for
// another.
const char* file_request_name(unsigned long request);
// That request on the node's file: its result, or -1 with errno.
int file_request(int fd, const char* name, unsigned long request, void* arg);
// fcntl's record locks, and F_GETFL of a file of access mode 3, on a node:
// true with `result` set; false for another command or descriptor.
bool node_file_fcntl(int fd, int cmd, void* arg, int& result);
// lockf on a node: true with `result` set; false for another descriptor.
bool node_lockf(int fd, int cmd, int& result);
// True, with errno set to `err`, when `fd` is a node (for calls the kernel
// refuses on spidev's file, such as lseek and pread).
bool refused_on_node(int fd, int err);
// The error mmap of `fd` gives when it is a node, 0 when it is none.
int node_mmap_error(int fd, std::size_t len, int prot, int flags);

} // namespace sim
