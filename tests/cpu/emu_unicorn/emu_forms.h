// SPDX-License-Identifier: MIT
// The depackers as flat binaries that a CPU folder's build made, and one
// call of each on a case, apart or in place; and the measuring of them that
// the CPU folders' tools print.
#pragma once

#include "cpu/cpu_cases.h"
#include "emu_machine.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace korvox::testing::emu {

enum class Kind {
  assembly,   // f(source, destination) -> unpacked length
  c_decoder,  // depack_buffer(source, source_length, destination, capacity)
};

struct Form {
  const char* name;
  const char* file;  // in the folder the forms were built in
  Kind kind;
};

// gtest prints a form by its name.
inline void PrintTo(const Form& form, std::ostream* out) { *out << form.name; }

// What the shared cases leave out, as they stop at 16 bits, for the CPUs
// that claim 32: offsets, lengths and gamma numbers of 20 bits and more,
// with outputs of 2 MiB. The output before the far match repeats with a
// period of 251, so that an offset wrong in its high part copies other
// bytes.
const std::vector<CpuCase>& wide_cases();

// The form's code (empty when the file is missing). Each starts with its
// entry point.
std::vector<std::uint8_t> form_code(const std::string& folder, const Form& form);

struct Unpacked {
  CallResult call;
  std::vector<std::uint8_t> output;  // the unpacked_length bytes at the output
};

// Unpacks the case's stream from one buffer into another, each where no
// other may be touched; timed with the cost model if one is given.
Unpacked unpack_apart(Machine& m, const Form& form, const CpuCase& c, bool timed = false, CostModel cost = nullptr);

// Unpacks it in place with an assembly form: a buffer of unpacked length
// plus the margin, the stream ending it and the output written from its
// start. (depack_buffer does not unpack in place.)
Unpacked unpack_in_place(Machine& m, const CpuCase& c);

// What went wrong, or an empty string when the call returned the length and
// gave exactly the case's bytes, keeping the registers it must keep.
std::string check(const Unpacked& u, const CpuCase& c);

// Prints one line per form: its name, then code=, data= (the stack it
// used), text= and binary= (the inputs' names), then the cycles (when a cost
// model is given) and instructions per output byte on each input, as
// text_cpb=, text_best_cpb=, binary_cpb=, binary_best_cpb= and the same with
// _ipb: the streams of pack_buffer and of the optimal-parse mode. Gives 1
// if any stream does not unpack exactly or a golden input is missing.
int print_measures(Arch arch, const std::vector<Form>& forms, const std::string& folder, CostModel cost);

}  // namespace korvox::testing::emu
