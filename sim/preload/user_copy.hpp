// SPDX-License-Identifier: MIT
// The program's memory as the kernel reaches it (copy_from_user, copy_to_user).
// False where it cannot be read or written, so a bad pointer is EFAULT, not a
// crash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// `len` bytes from the program's address `from` into `to`.
bool copy_in(void* to, std::uint64_t from, std::size_t len);
// `len` bytes from `from` to the program's address `to`.
bool copy_out(std::uint64_t to, const void* from, std::size_t len);
// A pointer as the address the two take.
std::uint64_t address(const void* p);

} // namespace sim
