// SPDX-License-Identifier: MIT
// The program's own small runtime: console, file streams, heap, clock and
// start-up. The same interface stands over POSIX and over the Windows
// services; only the platform file behind it differs.
#pragma once

#include <cstddef>
#include <cstdint>

// An open file. Opaque outside the platform layer.
struct Stream;

// Console: printf-style formatting of "%u", "%%" and "%.2f" into a bounded
// 1,024-character buffer, written to standard output in one write. Returns
// the characters written, or -1 when the write failed or fell short.
int con_printf(const char* format, ...);
// Sends con_printf's text to standard error from now on, so that standard
// output carries nothing but data.
void con_to_error();

// Writes a terminated text without its terminator in one write: its length,
// or -1 when not every byte was written.
int stream_write_text(const char* text, Stream* stream);

// Files. Modes by first character: "r" read (must exist), "w" write (created
// or emptied), "a" read-write (opened or created, positioned at the end);
// a second character "+" gives read-write access. Null on failure.
Stream* stream_open(const char* path, const char* mode);
// 0, or -1 when the system refused to close; the record is given back either way.
int stream_close(Stream* stream);
// Whole items moved; 0 on failure. Partial transfers are repeated until the
// request is complete, the file ends, or an error occurs.
std::uint32_t stream_read(void* buffer, std::uint32_t size, std::uint32_t count, Stream* stream);
std::uint32_t stream_write(const void* buffer, std::uint32_t size, std::uint32_t count, Stream* stream);
// For the commands that read standard input, write their data to standard
// output or must not replace a file:
// The process's standard input (0), output (1) or error (2), for reading
// and writing data; null for any other index. Never closed.
Stream* stream_standard(int index);
// 1 when there is anything at path (a file, folder, device or link, even
// one that leads nowhere), 0 when there is nothing.
int path_exists(const char* path);
// The file's whole size, not cut to 32 bits: 0 on success, -1 when the
// stream has no size (not a regular file).
int stream_size(Stream* stream, std::uint64_t* size);
// 1 when the stream is a regular file (not a device, FIFO or directory).
int stream_is_regular(Stream* stream);
// 1 when the stream is a folder (on systems that open folders as files).
int stream_is_directory(Stream* stream);
// 1 when the stream is a terminal (a console on Windows).
int stream_is_terminal(Stream* stream);
// The system's own words for why the last call of these services failed
// ("No such file or directory"), for messages that name a file; asked right
// after the failure, before any other call. Never null.
const char* system_reason();
// Removes the file at path: 0 on success, -1 on failure.
int file_remove(const char* path);
// 1 when a read or write on the stream has failed since it was opened: a
// short read is then an error, not the end of the file.
int stream_failed(Stream* stream);

// What a new output takes from the file it was made from: the permission
// bits and the access and modification times, in the platform's terms.
struct FileStamp {
  bool known;              // false: nothing to take (standard input, a pipe)
  std::uint32_t mode;      // the permission bits (POSIX; 0 on Windows)
  std::int64_t times[2];   // accessed, modified: seconds (POSIX) or 100 ns ticks (Windows)
  std::uint32_t nanos[2];  // and their nanoseconds (POSIX)
};
// The stamp of an open regular file; known stays false for anything else.
FileStamp stream_stamp(Stream* stream);

// An output file that either appears whole or not at all. Where the path
// names a regular file or nothing, the bytes go to a new file in the same
// folder as the final target (symbolic links followed), which replaces the
// target only when output_commit succeeds; an existing target's permission
// bits carry over, and a new one takes those of the stamp, if any (set-ID
// bits aside), or else what a newly created file gets; the stamp's times go
// to either. Where the path names anything else (a FIFO, a device), the
// bytes go to it directly, and it is never removed. While a new file
// exists, an interrupt, termination or hangup removes it before the process
// ends. One output at a time.
//
// A link in a folder that everyone may write and only owners may delete
// from (a sticky folder, such as the system's temporary one) is followed
// only when it belongs to the user running the program or to the folder's
// owner: the rule the system itself applies to such links, which would not
// apply here otherwise, since the program follows links itself.
struct Output;
struct OutputRules {
  bool never_replace;      // the commit fails if anything is at the path by then
  const FileStamp* stamp;  // null: none
};
// Why an output could not be opened or committed.
enum OutputFault : int {
  output_done = 0,
  output_failed = -1,          // not created, not written or not closed
  output_exists = -2,          // never_replace, and something is at the path
  output_link_refused = -3,    // a link of another user's in a sticky folder
  output_not_replaceable = -4  // a sticky folder lets only the file's owner replace it
};
// Null when the output cannot be created (or is a read-only file); *fault
// (when given) then says why.
Output* output_open(const char* path, const OutputRules& rules = {}, OutputFault* fault = nullptr);
// Standard output as a direct output; commit and abandon leave it open.
Output* output_standard();
// Where the bytes are written. Closed only through commit or abandon.
Stream* output_stream(Output* output);
// Flushes, closes and puts the new file in place: output_done, or a fault
// after removing it (the target is then as it was). The record is given
// back either way.
int output_commit(Output* output);
// Closes and removes the new file, leaving the target as it was; a direct
// output is closed and left. The record is given back.
void output_abandon(Output* output);

// Heap. mem_alloc(0) gives a valid pointer; memory is not cleared.
void* mem_alloc(std::size_t size);
void mem_free(void* block);

// Milliseconds since clock_init, modulo 2^32.
std::uint32_t clock_ms();

// Threads. A thread runs fn(argument) once; its record must stay in place
// until thread_join has returned. thread_start gives false when the system
// made no thread (the record is then not joined).
struct Thread {
  std::uintptr_t system;  // the platform's handle
  void (*fn)(void* argument);
  void* argument;
};
bool thread_start(Thread* thread, void (*fn)(void*), void* argument);
void thread_join(Thread* thread);
// Processors the process may run on; at least 1.
std::uint32_t processor_count();

// Runs count jobs, job(jobs, i) once for every i below count, on up to
// threads threads (the calling one among them), and returns once all have
// returned: the packer's job runner, with its thread count as the runner
// argument (a pointer to a std::uint32_t). Where the system gives fewer
// threads, the ones there are take on the rest.
void run_jobs(std::uint32_t count, void (*job)(void* jobs, std::uint32_t index), void* jobs, void* threads);

// Initialisers, run by the start-up in this order; 0 on success.
int clock_init();
int std_streams_init();
int heap_init();

// The program's main routine, called once by the start-up with the argument
// count and vector; its result is the exit status.
int korvox_main(int argc, char** argv);
