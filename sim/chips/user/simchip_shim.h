/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* User-space side of the chip sources: their integer types and NULL from libc. */
#ifndef SIMCHIP_SHIM_H
#define SIMCHIP_SHIM_H

#include <stddef.h>
#include <stdint.h>

/* The C++ faces (chips.hpp) include the chip headers as C declarations. */
#ifdef __cplusplus
#define SIMCHIP_BEGIN_DECLS extern "C" {
#define SIMCHIP_END_DECLS }
#else
#define SIMCHIP_BEGIN_DECLS
#define SIMCHIP_END_DECLS
#endif

#endif /* SIMCHIP_SHIM_H */
