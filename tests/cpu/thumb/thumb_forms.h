// SPDX-License-Identifier: MIT
// The Thumb depackers as the build made them (flat binaries in the build
// folder), and one call of each on a case, apart or in place.
#pragma once

#include "cpu/cpu_cases.h"
#include "thumb_machine.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace korvox::testing::thumb {

enum class Kind {
  assembly,   // f(source, destination) -> unpacked length
  c_decoder,  // depack_buffer(source, source_length, destination, capacity)
};

struct Form {
  const char* name;
  const char* file;  // in KORVOX_THUMB_CODE_DIR
  Kind kind;
};

// gtest prints a form by its name.
inline void PrintTo(const Form& form, std::ostream* out) { *out << form.name; }

inline constexpr Form assembly_forms[] = {
    {"thumb-small", "depack_small.bin", Kind::assembly},
    {"thumb-fast", "depack_fast.bin", Kind::assembly},
};

inline constexpr Form c_forms[] = {
    {"thumb-c-O2", "depack_c_O2.bin", Kind::c_decoder},
    {"thumb-c-Os", "depack_c_Os.bin", Kind::c_decoder},
};

// The form's code (empty when the file is missing). Each starts with its
// entry point.
std::vector<std::uint8_t> form_code(const Form& form);

struct Unpacked {
  CallResult call;
  std::vector<std::uint8_t> output;  // the unpacked_length bytes at the output
};

// Unpacks the case's stream from one buffer into another, each where no
// other may be touched.
Unpacked unpack_apart(Machine& m, const Form& form, const CpuCase& c, bool timed);

// Unpacks it in place with an assembly form: a buffer of unpacked length
// plus the margin, the stream ending it and the output written from its
// start. (depack_buffer does not unpack in place.)
Unpacked unpack_in_place(Machine& m, const CpuCase& c);

// What went wrong, or an empty string when the call returned the length and
// gave exactly the case's bytes, keeping the registers it must keep.
std::string check(const Unpacked& u, const CpuCase& c);

}  // namespace korvox::testing::thumb
