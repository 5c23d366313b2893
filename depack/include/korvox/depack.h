/* SPDX-License-Identifier: MIT */
/* korvox depacker: turns one packed stream held in memory back into its bytes.
   Usable from C and C++; depends on nothing but <stdint.h>. The compact
   decoder's source, depack/korvox_depack.c with korvox_depack.h, declares
   the same calls and shares this header's guard, so either header serves. */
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

/* What went wrong, if anything: the status of a DepackResult. */
enum DepackStatus {
  DEPACK_OK = 0,      /* the end marker was reached */
  DEPACK_DAMAGED = 1, /* a null pointer, a stream cut short, a reference
                         beyond the bytes written or a number out of range */
  DEPACK_NO_ROOM = 2  /* valid so far, but the next token does not fit */
};

/* What one call found. On failure, length and consumed both stop at the end
   of the last whole token, before the one that failed, so that depack_run
   and depack_measure (either form, either decoder) give the same status,
   length and consumed for one stream and capacity. consumed stops there,
   not after whatever of the failing token was read, because that way it
   pairs with length (those packed bytes give those bytes of output), it
   points at the failing token, which is what a caller reporting damage
   wants to show, and it is the stream's own, where how far a decoder has
   read when it finds the fault is its own business (the fast one reads
   ahead in words). No call keeps where each token began, which would cost
   every token: a call that fails and gives a DepackResult counts the whole
   tokens again from the start, bit by bit and writing nothing, which costs
   it about one more depack_measure of the stream up to the failing token;
   a success, and depack_buffer, pay nothing for it. */
typedef struct DepackResult {
  uint32_t status;   /* a DepackStatus */
  uint32_t length;   /* bytes written (counted, by depack_measure): on success
                        the unpacked length; on failure those of the tokens
                        before the one that failed */
  uint32_t consumed; /* packed bytes read: on success up to and including the
                        end marker's byte, so that what follows the stream in
                        the source is left for the caller; on failure up to
                        the end of the token before the one that failed, the
                        tag bytes taken so far included (a tag byte first
                        needed by the failing token is not counted), and 0
                        when the first byte is missing or a pointer is null */
  uint32_t in_place_margin; /* from depack_measure and depack_in_place: the
                        bytes past the unpacked length that a buffer must have
                        to unpack the stream in place (below), with its end
                        marker's byte ending the buffer; 0 otherwise */
} DepackResult;

/* Every call that gives a DepackResult comes in two forms with the same
   results: one that returns it (depack_run) and one that fills the record
   at result (depack_run_to), which does nothing when result is null. cc65
   (6502) and SDCC (Z80 and other small targets) cannot return a record, so
   there only the _to forms are declared and built; every other compiler
   has both, and the library exports both. */
#if defined(__CC65__) || defined(__SDCC)
#define KORVOX_RETURNS_RECORDS 0
#else
#define KORVOX_RETURNS_RECORDS 1
#endif

/* depack_buffer with the whole story: the status, the bytes written and the
   packed bytes consumed. The same checks and guarantees; on failure the
   destination holds the whole tokens before the one that failed. */
KORVOX_API void depack_run_to(const uint8_t* source, uint32_t source_length, uint8_t* destination,
                              uint32_t capacity, DepackResult* result);

/* Reads the stream without writing anything: the length it unpacks to (up
   to capacity: a stream that needs more gives DEPACK_NO_ROOM), the packed
   bytes it consumes and its in-place margin. A buffer of exactly that
   length then suffices for depack_buffer or depack_run. */
KORVOX_API void depack_measure_to(const uint8_t* source, uint32_t source_length, uint32_t capacity,
                                  DepackResult* result);

/* Unpacking in place, for a loader that unpacks over its own input: the
   packed stream (packed_length bytes) sits at the end of buffer
   (buffer_size bytes), and the output is written from the buffer's start.
   This works when buffer_size is at least the unpacked length plus the
   stream's in-place margin (see depack_measure), which keeps every write
   behind the packed bytes still to be read; bytes after the stream's end
   marker within packed_length add their number to the margin needed. The
   call measures the stream first and, when the buffer is smaller than
   that, gives DEPACK_NO_ROOM having written nothing; packed_length above
   buffer_size gives DEPACK_DAMAGED. Whenever it fails nothing is written,
   so length is 0; status and consumed are then depack_measure's. This is the only overlap of source and destination that
   any call supports: with any other, the output is undefined. */
KORVOX_API void depack_in_place_to(uint8_t* buffer, uint32_t buffer_size, uint32_t packed_length,
                                   DepackResult* result);

#if KORVOX_RETURNS_RECORDS
KORVOX_API DepackResult depack_run(const uint8_t* source, uint32_t source_length,
                                   uint8_t* destination, uint32_t capacity);
KORVOX_API DepackResult depack_measure(const uint8_t* source, uint32_t source_length,
                                       uint32_t capacity);
KORVOX_API DepackResult depack_in_place(uint8_t* buffer, uint32_t buffer_size,
                                        uint32_t packed_length);
#endif

#ifdef __cplusplus
}
#endif

#endif
