/* SPDX-License-Identifier: MIT */
/* korvox packer: packs one buffer into one headerless packed stream.
   Usable from C and C++; depends on nothing but <stdint.h>. */
#ifndef KORVOX_PACK_H
#define KORVOX_PACK_H

#include <stdint.h>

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

/* Progress callback: total input length, input bytes passed so far, output
   bytes produced so far, the caller's argument. Nonzero goes on; 0 aborts. */
typedef int (*ProgressFn)(uint32_t total, uint32_t consumed, uint32_t produced,
                          void* argument);

/* The largest input length pack_buffer accepts: beyond it the packed length
   could pass what an int can report. */
#define PACK_MAX_LENGTH 1908874296u

/* Packs length bytes from source into destination, which must hold
   pack_max_size(length) bytes. work must hold pack_work_size(length) bytes,
   at any alignment (no alignment is required: the packer rounds the pointer
   up and uses no byte past the size given); neither buffer needs clearing. progress may be null. Returns the packed
   length, 0 for an empty input, or -1 for a null pointer, a length above
   PACK_MAX_LENGTH, or a progress call that returned 0. */
KORVOX_API int pack_buffer(const uint8_t* source, uint8_t* destination, uint32_t length,
                           void* work, ProgressFn progress, void* argument);

/* Work memory needed for an input of n bytes (the same for every n). */
KORVOX_API uint32_t pack_work_size(uint32_t n);

/* Destination size needed for an input of n bytes: n + n / 8 + 64, in
   32-bit unsigned arithmetic (valid up to PACK_MAX_LENGTH). */
KORVOX_API uint32_t pack_max_size(uint32_t n);

/* The optimal-parse mode: streams for the same depacker, smaller than
   pack_buffer's, at a fraction of its speed. pack_buffer's stream of the
   input is made too wherever that is cheap, and is the result where it is
   shorter (and, with a window below, keeps within it): on every input of
   up to 65,536 bytes, and on longer ones whose parsed stream holds at most
   one match at an offset of its own (a short or long match, not a repeat
   match) per 16 input bytes, as runs, repeated blocks and data that
   matches little do, where the parse can lose. On the others, text and
   the like, where pack_buffer is at its slowest, the parsed stream is the
   result without the comparison: on every such input tried it was the
   shorter, by 0.5% to 15%, but that is measured, not guaranteed. Either
   way the result depends on the input, the level and the window alone.
   While pack_buffer's stream may still stand in, the progress calls tell
   no bytes produced. It weighs every token by
   its exact size in bits, and its matches reach back 2^(19 + level) bytes
   below level 6 and 2^27 bytes (128 MiB) from there on. level runs from
   PACK_BEST_LEVEL_MIN, the fastest, to PACK_BEST_LEVEL_MAX, the smallest
   streams. */
#define PACK_BEST_LEVEL_MIN 1
#define PACK_BEST_LEVEL_MAX 9

/* Packs like pack_buffer, with the same destination size pack_max_size(length)
   and the same results, at the given level. work must hold
   pack_best_work_size(length, level) bytes and needs no clearing. Returns -1
   also for a level out of range. */
KORVOX_API int pack_buffer_best(const uint8_t* source, uint8_t* destination, uint32_t length, int level,
                                void* work, ProgressFn progress, void* argument);

/* Work memory for an input of n bytes at a level, or 0 for a level out of
   range. It grows with n up to the match finder's reach and no further: 8
   bytes per input byte of the reach, plus hash tables of at most 17 MiB,
   the parse's tables of at most 2 MiB and room for the matches of two
   chunks of the input (about 9 MiB); at least pack_work_size(n). Whatever
   n, it stays below 1052 MiB at levels 6 to 9 (about 8 n + 28 MiB for n up
   to 2^27) and below 155 MiB at levels 1 to 5. */
KORVOX_API uint64_t pack_best_work_size(uint32_t n, int level);

/* The parallel form. A job runner runs count jobs, job(jobs, i) once for
   every i below count, in any order and on any of its threads, and returns
   when all of them have returned; runner is the caller's argument. */
typedef void (*PackJobFn)(void* jobs, uint32_t index);
typedef void (*PackRunFn)(uint32_t count, PackJobFn job, void* jobs, void* runner);

/* The most threads the parallel calls plan for. Any larger count, up to
   0xFFFFFFFF, packs as this one does, into the same stream, asks the same
   work memory and costs the same time: neither call asks its runner for
   more than PACK_THREADS_MAX jobs at once. Fewer are asked where the input
   has too little work for more (pack_buffer_parallel asks one job per
   segment at most). */
#define PACK_THREADS_MAX 64u

/* Packs as pack_buffer does, into the same stream for every thread count,
   with jobs run by run for up to threads threads at once (0 counts as 1,
   a count above PACK_THREADS_MAX as PACK_THREADS_MAX).
   work must hold pack_parallel_work_size(length, threads) bytes, at any
   alignment. run may be null: the jobs then run one after the other on the
   calling thread, with the same result. The jobs share the work between
   them and wait for each other, spinning, only where all that is left is
   in another job's hands, so they want a thread each (a runner that runs
   them one after the other also works, the first then doing everything).
   progress is called from inside the jobs, one call at a time, as the
   stream's stretches are placed, and last from the calling thread with the
   whole stream. Returns what pack_buffer returns. */
KORVOX_API int pack_buffer_parallel(const uint8_t* source, uint8_t* destination, uint32_t length,
                                    void* work, uint32_t threads, PackRunFn run, void* runner,
                                    ProgressFn progress, void* argument);

/* Work memory of pack_buffer_parallel for an input of n bytes on threads
   threads: a fixed amount per thread, never less than pack_work_size(n);
   the same for every count from PACK_THREADS_MAX on. */
KORVOX_API uint32_t pack_parallel_work_size(uint32_t n, uint32_t threads);

/* The optimal-parse mode on many threads: packs as pack_buffer_best does,
   into the same stream for every thread count (pack_buffer_best's stream
   is the one of one thread), with jobs run by run for up to threads threads
   at once (0 counts as 1, a count above PACK_THREADS_MAX as
   PACK_THREADS_MAX). work must hold pack_best_parallel_work_size(
   length, level, threads) bytes, at any alignment, and needs no clearing.
   run may be null: the jobs then run one after the other on the calling
   thread, with the same result. progress is called from the calling thread
   only, between rounds of jobs. Returns what pack_buffer_best returns. */
KORVOX_API int pack_buffer_best_parallel(const uint8_t* source, uint8_t* destination, uint32_t length, int level,
                                         void* work, uint32_t threads, PackRunFn run, void* runner,
                                         ProgressFn progress, void* argument);

/* Work memory of pack_buffer_best_parallel: pack_best_work_size(n, level)
   and a fixed amount for each thread beyond the first up to 16 (from five
   threads on, the trees of levels 1 to 5 also take up to twice their room),
   and at least pack_parallel_work_size(n, threads), or 0 for a level out of
   range; the same for every count from 16 on (from 64 on at levels 1 to 4,
   where pack_parallel_work_size sets it). Whatever n and the count, it
   stays below 1218 MiB at levels 6 to 9 and 437 MiB at levels 1 to 5. */
KORVOX_API uint64_t pack_best_parallel_work_size(uint32_t n, int level, uint32_t threads);

/* The optimal-parse mode with a cap on how far back its matches reach: no
   offset in the stream exceeds window bytes, so a depacker that keeps only
   the last window bytes of output (or reads them from a slower store)
   unpacks it. window is any number from PACK_BEST_WINDOW_MIN on; 0, or a
   window at or above the input's length, means no cap and gives the
   stream of pack_buffer_best (or pack_buffer_best_parallel). The finder
   looks no further back than the cap, so a small cap also takes less work
   memory and time. Each call works as the one without window does, and
   returns -1 also for a window from 1 to PACK_BEST_WINDOW_MIN - 1; the
   work-size calls give 0 for it. */
#define PACK_BEST_WINDOW_MIN 256u

KORVOX_API int pack_buffer_best_window(const uint8_t* source, uint8_t* destination, uint32_t length, int level,
                                       uint32_t window, void* work, ProgressFn progress, void* argument);

KORVOX_API uint64_t pack_best_window_work_size(uint32_t n, int level, uint32_t window);

KORVOX_API int pack_buffer_best_window_parallel(const uint8_t* source, uint8_t* destination, uint32_t length,
                                                int level, uint32_t window, void* work, uint32_t threads,
                                                PackRunFn run, void* runner, ProgressFn progress, void* argument);

KORVOX_API uint64_t pack_best_window_parallel_work_size(uint32_t n, int level, uint32_t window, uint32_t threads);

#ifdef __cplusplus
}
#endif

#endif
