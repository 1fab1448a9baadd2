/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* User-space side of the chip sources: their integer types, NULL and 64-bit division from libc. */
#ifndef SIMCHIP_SHIM_H
#define SIMCHIP_SHIM_H

#include <stddef.h>
#include <stdint.h>

/* The C++ faces (chips.hpp) include the chip headers as C declarations. */
/* x / d, with the remainder in *rem (the kernel's div_u64_rem). */
static inline uint64_t simchip_div_u64_rem(uint64_t x, uint32_t d, uint32_t *rem)
{
	*rem = (uint32_t)(x % d);
	return x / d;
}

#ifdef __cplusplus
#define SIMCHIP_BEGIN_DECLS extern "C" {
#define SIMCHIP_END_DECLS }
#else
#define SIMCHIP_BEGIN_DECLS
#define SIMCHIP_END_DECLS
#endif

#endif /* SIMCHIP_SHIM_H */
