// SPDX-License-Identifier: MIT
// What both commands do the same way: the input's size checks and reading,
// the guarded write of the output, and giving back what a command holds.
#pragma once

#include "runtime/runtime.h"

#include <cstdint>

// The input stream and heap blocks a command holds. Given back on every
// path out, failures included, so memory checkers see a clean exit.
struct Holdings {
  Stream* input;
  void* blocks[3];  // freed in this order
};

void release(Holdings& held);

// The most threads the command line accepts: beyond what any machine it
// runs on could use, far below what would cost memory for nothing.
inline constexpr std::uint32_t max_threads = 1024;

// One run of a command over one input: what went wrong, if anything, and
// what it counted. The positional commands print the message; the file
// form prints the file's name and the system's reason where there is one.
struct Outcome {
  const char* message;   // null on success, else one of the texts below
  const char* reason;    // the system's words for it, where a system call failed
  bool about_output;     // the failure is the output's, not the input's
  std::uint32_t in_bytes;
  std::uint32_t out_bytes;
  std::uint32_t margin;  // t: the stream's in-place margin
  std::uint32_t t0, t1;  // the clock around the codec
};

// One input to one output, as a command takes it.
struct Job {
  const char* input;   // null: standard input
  const char* output;  // null: standard output; the test writes none
  OutputRules rules;   // the job takes its stamp from its input
  bool empty_ok;       // an empty packed file stands for the empty file
  bool verify;         // packing: the stream must unpack to the input before it counts
  int (*progress)(std::uint32_t total, std::uint32_t consumed, std::uint32_t produced, void* argument);
  void* progress_argument;
};

struct Settings;
Outcome pack_job(const Job& job, const Settings& settings);
Outcome unpack_job(const Job& job);
Outcome test_job(const Job& job);
// The build include for the packed file of the job's input; source_name is
// the name it is said to come from.
Outcome include_job(const Job& job, const Settings& settings, const char* source_name);

// Gives back what is held and makes the failure's outcome; the system's
// reason is taken for the messages that a failed system call gives.
Outcome fail(Holdings& held, const char* message, bool about_output = false);

// Takes the size of an open input. Gives null, or the refusal to print for
// an input that is a folder or whose size passes limit. Anything but a
// regular file (a pipe, a device) has no size to tell: its size is 0, and
// it is read to its end.
const char* check_input_size(Stream* input, std::uint32_t limit, std::uint32_t* size);

// Reads the n bytes that the size check found into block, and closes the
// input: a command that writes over its own input has read it whole first.
// An input that holds more or fewer bytes by then is refused. Gives null,
// or the message to print.
const char* read_input(Holdings& held, void* block, std::uint32_t n);

// For an input whose size reads as 0: some files (those of /proc, say)
// report no size and hold data all the same, and standard input (read when
// no input file is held) has none to tell. Reads it to its end into a new
// block held at held.blocks[slot], closes an input file, and gives the
// length in size. Gives null, or the message to print.
const char* read_unsized_input(Holdings& held, int slot, std::uint32_t limit, std::uint32_t* size);

// Opens the input at path (standard input when null), takes its stamp when
// asked, and reads it whole into held.blocks[0], whatever kind of file it
// is: the three commands that read a packed file start so. Gives null, or
// the message to print.
const char* read_whole_input(Holdings& held, const char* path, std::uint32_t* n, FileStamp* stamp);

// Writes length bytes to the output at path (under the rules), or to
// standard output when path is null, and commits it. Gives null, or the
// message of the failure; the target is then as it was before: a new file
// is removed, and a device or FIFO written directly is left as it is.
const char* write_output(const char* path, const std::uint8_t* data, std::uint32_t length, const OutputRules& rules);

inline constexpr char msg_open_input[] = "\nERR: unable to open input file\n";
inline constexpr char msg_pack[] = "\nERR: an error occured while compressing\n";
inline constexpr char msg_directory[] = "\nERR: input file is a folder\n";
inline constexpr char msg_too_large[] = "\nERR: input file is too large\n";
inline constexpr char msg_memory[] = "\nERR: not enough memory\n";
inline constexpr char msg_read[] = "\nERR: error reading from input file\n";
inline constexpr char msg_create[] = "\nERR: unable to create output file\n";
inline constexpr char msg_write[] = "\nERR: error writing to output file\n";
inline constexpr char msg_threads[] = "\nERR: too many threads: -T takes 0 to 1024\n";
inline constexpr char msg_changed[] = "\nERR: input file changed size while it was read\n";
inline constexpr char msg_exists[] = "\nERR: output file already exists\n";
inline constexpr char msg_link_refused[] =
    "\nERR: output path is another user's link in a shared folder: not followed\n";
inline constexpr char msg_not_replaceable[] =
    "\nERR: unable to replace output file: its folder lets only the file's owner do that\n";
