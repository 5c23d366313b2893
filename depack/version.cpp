// SPDX-License-Identifier: MIT
// The library's own version, for callers that may run against another
// release than the headers they were built with.
#include "korvox/depack.h"

extern "C" const char* korvox_version(void) { return KORVOX_VERSION_STRING; }
