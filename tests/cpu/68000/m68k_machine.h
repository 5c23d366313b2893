// SPDX-License-Identifier: MIT
// A plain 68000 on the Unicorn emulator with one depacker loaded, and runs of
// it over a stream: apart (the stream in read-only memory, the output in a
// buffer of its own) or in place (the stream ending the buffer the output
// starts). The bytes about each buffer hold a pattern that is checked after
// the run, the memory beyond them is not mapped at all, the code is mapped
// read-only, and a step budget stops a depacker that runs away.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvox::m68k {

// Where an image is loaded; the C decoder is linked for this address.
inline constexpr std::uint32_t image_base = 0x10000;

struct Program {
  std::string name;
  std::vector<std::uint8_t> image;  // loaded at image_base
  std::uint32_t entry = 0;          // offset of the entry point
  std::uint32_t code_bytes = 0;     // the depacker's code (the C decoder's without its entry stub)
  std::uint32_t data_bytes = 0;     // its constant and static data
  bool returns_length = false;      // the C decoder: the length (or 0xFFFFFFFF) in d0; else the end
                                    // of the output in a1
};

// A depacker assembled to a flat binary: code throughout, entered at its
// first byte.
Program assembled(std::string name, std::vector<std::uint8_t> image);

// The C decoder linked with its entry stub, whose image opens with three
// long words: where its code starts, where the code ends and where its data
// ends. Gives false (and says why in `why`) for an image that does not.
bool linked(std::string name, std::vector<std::uint8_t> image, Program& out, std::string& why);

enum class Placement { apart, in_place };

// changed's bits for the data and address registers.
constexpr std::uint32_t data_register(int n) { return 1u << n; }
constexpr std::uint32_t address_register(int n) { return 1u << (8 + n); }

struct Outcome {
  std::string failure;               // empty when the run went well, else what went wrong
  std::vector<std::uint8_t> output;  // the unpacked_length bytes from the destination
  std::uint32_t result = 0;          // the end of output less the destination, or the length in d0
  std::uint32_t consumed = 0;        // a0 on return less the stream's start
  std::uint32_t changed = 0;         // the registers (bit n: dn, bit 8 + n: an) whose value on return
                                     // is not what they held on entry
  std::uint64_t instructions = 0;  // with `timed`; untimed, the emulator counts them only for the budget
  std::uint64_t cycles = 0;        // with `timed`: by the timing table, over the instructions it covers
  std::uint64_t untimed = 0;   // instructions the table has no figure for
  std::uint32_t stack_bytes = 0;  // of the stack below the return address, written during the run
};

class Machine {
 public:
  // Gives a machine with nothing loaded when the emulator cannot be opened
  // for a 68000; error() then says why.
  explicit Machine(const Program& program);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const std::string& error() const { return error_; }

  // Unpacks `packed` (whose output is unpacked_length bytes) with the
  // program, the stream and output placed as asked; in place, the buffer is
  // unpacked_length + in_place_margin bytes and the stream ends it. The
  // budget is steps_per_byte instructions for each packed and unpacked byte.
  // `timed` adds up the cycles.
  Outcome run(const std::vector<std::uint8_t>& packed, std::uint32_t unpacked_length,
              std::uint32_t in_place_margin, Placement placement, bool timed,
              std::uint64_t steps_per_byte = 64);

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
  const Program& program_;
  std::string error_;
};

}  // namespace korvox::m68k
