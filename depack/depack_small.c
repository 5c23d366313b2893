/* SPDX-License-Identifier: MIT */
/* The library's compact decoder (KORVOX_DEPACK_SMALL) is the drop-in C file
   itself. The public header comes first so that the calls carry its
   KORVOX_API marks; korvox_depack.h, which shares its guard, then adds
   nothing. */
#include "korvox/depack.h"

#include "korvox_depack.c"
