/* SPDX-License-Identifier: MIT */
/* korvox depacker: turns one packed stream held in memory back into its bytes.
   Usable from C and C++; depends on nothing but <stdint.h>. */
#ifndef KORVOX_DEPACK_H
#define KORVOX_DEPACK_H

#include <stdint.h>

/* The version of these headers; korvox_version() gives the library's. */
#define KORVOX_VERSION_MAJOR 1
#define KORVOX_VERSION_MINOR 0
#define KORVOX_VERSION_PATCH 0
#define KORVOX_VERSION_STRING "1.0.0"

/* KORVOX_API marks the calls the library exports. A shared library exports
   these alone: it is built with hidden visibility and an export list made
   from these marks. A Windows DLL is built with KORVOX_EXPORTS defined, and
   its users define KORVOX_DLL (the CMake package does both); a static library
   needs neither. */
#ifndef KORVOX_API
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(KORVOX_EXPORTS)
#define KORVOX_API __declspec(dllexport)
#elif defined(KORVOX_DLL)
#define KORVOX_API __declspec(dllimport)
#else
#define KORVOX_API
#endif
#elif defined(__GNUC__) && __GNUC__ >= 4
#define KORVOX_API __attribute__((visibility("default")))
#else
#define KORVOX_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the library linked in, as "MAJOR.MINOR.PATCH": equal to
   KORVOX_VERSION_STRING when headers and library come from one release. */
KORVOX_API const char* korvox_version(void);

/* Unpacks the stream at source (source_length bytes may be read) into
   destination (capacity bytes may be written). Returns the unpacked length,
   at least 1, or 0xFFFFFFFF when a pointer is null, the stream is damaged or
   truncated, or it would unpack to more than capacity. Never reads or writes
   outside the two buffers; keeps no state; allocates nothing. */
KORVOX_API uint32_t depack_buffer(const uint8_t* source, uint32_t source_length,
                                  uint8_t* destination, uint32_t capacity);

#ifdef __cplusplus
}
#endif

#endif
