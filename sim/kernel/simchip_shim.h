/* SPDX-License-Identifier: GPL-2.0-only */
/* Kernel side of the chip sources: their integer types, NULL and 64-bit division from the kernel. */
#ifndef SIMCHIP_SHIM_H
#define SIMCHIP_SHIM_H

#include <linux/math64.h>
#include <linux/stddef.h>
#include <linux/types.h>

/* 64-bit by 32-bit division, which 32-bit kernels have no operator for. */
#define simchip_div_u64_rem(x, d, rem) div_u64_rem((x), (d), (rem))

#define SIMCHIP_BEGIN_DECLS
#define SIMCHIP_END_DECLS

#endif /* SIMCHIP_SHIM_H */
