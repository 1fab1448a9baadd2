/* SPDX-License-Identifier: GPL-2.0-only */
/* Kernel side of the chip sources: their integer types and NULL from the kernel. */
#ifndef SIMCHIP_SHIM_H
#define SIMCHIP_SHIM_H

#include <linux/stddef.h>
#include <linux/types.h>

#define SIMCHIP_BEGIN_DECLS
#define SIMCHIP_END_DECLS

#endif /* SIMCHIP_SHIM_H */
