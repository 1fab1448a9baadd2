// SPDX-License-Identifier: MIT
// The program's memory as the kernel reaches it (copy_from_user and
// copy_to_user): false where it cannot be read or written, so a bad pointer
// is EFAULT, not a crash.
//
// A copy is a plain memcpy when the range lies in the mappings this process
// had the last time /proc/self/maps was read, with the access it needs; the
// maps are read again when a range is not covered and after the C
// library's munmap, mremap, mprotect or pkey_mprotect (wrapped here) or a
// fork. A range the maps do not cover is handed to the kernel
// (process_vm_readv, process_vm_writev), whose answer counts; where the
// kernel refuses those calls (an emulator, a sandbox) the maps alone
// decide, and without them, a plain copy.
//
// What differs from the kernel: memory that leaves the process by another
// way (the C library's own unmapping inside free, heap trimming, dlclose or
// thread exit; mmap with MAP_FIXED over a mapping; shmdt; a raw system
// call), a buffer unmapped by another thread during the copy, or a mapped
// file page past the file's end is a SIGSEGV or SIGBUS in the calling
// program, where the kernel would answer EFAULT.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// Copies `len` bytes at the program's address `from` into `to`; false when
// any of them cannot be read.
bool copy_in(void* to, std::uint64_t from, std::size_t len);
// Copies `len` bytes from `from` to the program's address `to`; false when
// any of them cannot be written.
bool copy_out(std::uint64_t to, const void* from, std::size_t len);
// A pointer as the kernel's requests carry it.
std::uint64_t address(const void* p);

// Whether [at, at + len) lies in the mappings as last read, readable (or,
// for `write`, writable): what a copy takes without asking the kernel.
bool user_copy_cached(std::uint64_t at, std::size_t len, bool write);
// Forgets the mappings read, as the wrappers do after a change.
void user_copy_forget();

} // namespace sim
