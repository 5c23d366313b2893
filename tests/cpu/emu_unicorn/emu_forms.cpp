// SPDX-License-Identifier: MIT
#include "emu_forms.h"

#include "common/rng.h"
#include "common/stream_builder.h"
#include "korvox/depack.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace korvox::testing::emu {
namespace {

// Odd addresses, so that nothing may lean on alignment, with room between
// the source and the output for a stray access to land in.
constexpr std::uint32_t source_at = ram_base + 0x103;
// With 100 packed bytes the source ends at ram_base + 0x167 and the output starts at ram_base +
// 0x1167, so a read running on from the source by less than 4 KiB lands in neither range.
constexpr std::uint32_t gap = 0x1000;
constexpr std::uint8_t output_pattern = 0xE5;

std::uint32_t size32(const std::vector<std::uint8_t>& v) { return static_cast<std::uint32_t>(v.size()); }

// A generous bound on the instructions a stream may take: a near byte, the
// dearest token for its one byte, costs a small form under 40; the C
// decoder, checking as it goes, may take some times more.
std::uint64_t budget_for(const CpuCase& c, Kind kind = Kind::assembly) {
  // A 1000-byte output gets 84000 instructions in assembly and 532000 in the C decoder; the
  // constant term leaves a budget even when the output is empty.
  return (kind == Kind::assembly ? 64u : 512u) * c.unpacked.size() + 20000u;
}

// Reads the output back even after a failed call, so the vector has length bytes whatever
// happened; check looks at the call before it trusts them.
Unpacked finish(Machine& m, const CallSetup& setup, std::uint32_t output_at, std::uint32_t length) {
  Unpacked u;
  u.call = call(m, setup);
  u.output = read_ram(m, output_at, length);
  return u;
}

// Points into cases, so the result is good only while that vector lives unchanged; null when no
// name matches.
const CpuCase* find(const std::vector<CpuCase>& cases, const std::string& name) {
  for (const CpuCase& c : cases) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// A built stream as a case, with what depack_buffer makes of it.
CpuCase built(std::string name, const StreamBuilder& s) {
  CpuCase c{std::move(name), s.bytes(), {}, 0, false};
  const auto packed = static_cast<std::uint32_t>(c.packed.size());
  // Measured first, because the output must be sized before depack_buffer fills it; the second
  // call then gets exactly that capacity and must report the same length.
  const DepackResult m = depack_measure(c.packed.data(), packed, 0xFFFFFFFEu);
  EXPECT_EQ(m.status, DEPACK_OK) << c.name;
  c.unpacked.resize(m.length);
  EXPECT_EQ(depack_buffer(c.packed.data(), packed, c.unpacked.data(), m.length), m.length) << c.name;
  c.in_place_margin = m.in_place_margin;
  return c;
}

}  // namespace

const std::vector<CpuCase>& wide_cases() {
  // Built on the first call and kept, so the expectations inside built run only then and the
  // returned reference stays valid.
  static const std::vector<CpuCase> all = [] {
    Rng rng{251};
    StreamBuilder far(rng.byte());
    // Starts at 1 because the constructor already took the first of the 251 bytes.
    for (int i = 1; i < 251; ++i) far.literal(rng.byte());
    // Must not reach back past the start of the output: 251 literals and the match of 2097151 give
    // 2097402 bytes, and this offset is 2097229. One short by 65536 would be caught, as 65536 =
    // 261 * 251 + 25 shifts the copy by 25 within the period.
    const std::uint32_t offset = (1u << 21) + 77;
    far.long_match(0, 251, (1u << 21) - 1, false);  // offset 251, a class with no length bias
    // The offset goes in as two parts: 2097229 >> 8 is 8192, and the cast keeps the low byte, 77.
    far.long_match(offset >> 8, static_cast<std::uint8_t>(offset), 300, true);
    far.literal('x').repeat_match(70001);  // a repeat at that offset, past 16 bits
    far.end();
    StreamBuilder run('r');
    run.literal('s').near_long_match(2, (1u << 21) + 3, false).literal('.').end();
    return std::vector<CpuCase>{built("wide/far-offset", far), built("wide/long-run", run)};
  }();
  return all;
}

std::vector<std::uint8_t> form_code(const std::string& folder, const Form& form) {
  // A file that fails to open yields no characters, which gives the empty vector that callers take
  // as not built.
  std::ifstream in(std::filesystem::path(folder) / form.file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Unpacked unpack_apart(Machine& m, const Form& form, const CpuCase& c, bool timed, CostModel cost) {
  const std::uint32_t packed = size32(c.packed), unpacked = size32(c.unpacked);
  // Setting the low bit moves an even address up by one, so the gap never shrinks.
  const std::uint32_t output_at = (source_at + packed + gap) | 1u;
  // The machine's RAM outlives a call, so without this a right output left by an earlier form
  // could hide bytes that this one never wrote.
  fill_ram(m, {output_at, output_at + unpacked}, output_pattern);
  write_ram(m, source_at, c.packed.data(), packed);
  // The output is readable as well as writable, since matches copy from bytes already unpacked;
  // the source is only readable.
  CallSetup setup{0,
                  {source_at, output_at, 0, 0},
                  {{source_at, source_at + packed}, {output_at, output_at + unpacked}},
                  {output_at, output_at + unpacked},
                  budget_for(c, form.kind),
                  timed,
                  cost};
  // The C decoder takes both lengths too, so the destination moves from the second argument to the
  // third; its capacity is exactly the unpacked length.
  if (form.kind == Kind::c_decoder) setup.args[1] = packed, setup.args[2] = output_at, setup.args[3] = unpacked;
  return finish(m, setup, output_at, unpacked);
}

Unpacked unpack_in_place(Machine& m, const CpuCase& c) {
  const std::uint32_t packed = size32(c.packed), unpacked = size32(c.unpacked);
  // For 1000 unpacked bytes, a margin of 3 and 400 packed, the buffer is 1003 bytes and the stream
  // starts at offset 603. The stream must fit in the buffer, or it would begin before it.
  const std::uint32_t buffer = source_at, end = buffer + unpacked + c.in_place_margin;
  // Fill before writing the stream: the two overlap here, and the other order would wipe the
  // stream.
  fill_ram(m, {buffer, end}, output_pattern);
  write_ram(m, end - packed, c.packed.data(), packed);
  const CallSetup setup{
      0, {end - packed, buffer, 0, 0}, {{buffer, end}}, {buffer, buffer + unpacked}, budget_for(c), false, nullptr};
  return finish(m, setup, buffer, unpacked);
}

std::string check(const Unpacked& u, const CpuCase& c) {
  // From the broadest failure to the narrowest: the result and the bytes mean little unless the
  // call came back.
  if (!u.call.returned) return u.call.fault;
  if (!u.call.saved_kept) return "a callee-saved register or sp not kept";
  if (u.call.result != c.unpacked.size())
    return "returned " + std::to_string(u.call.result) + " for " + std::to_string(c.unpacked.size()) + " bytes";
  for (std::size_t i = 0; i < c.unpacked.size(); ++i) {
    if (u.output[i] != c.unpacked[i]) return "byte " + std::to_string(i) + " differs";
  }
  return {};
}

int print_measures(Arch arch, const std::vector<Form>& forms, const std::string& folder, CostModel cost) {
  Machine m;
  if (!open_machine(m, arch)) {
    std::fprintf(stderr, "%s\n", m.error.c_str());
    return 1;
  }
  const char* text = "alice29.txt";
  const char* binary = "kppkn.gtb";
  const std::vector<CpuCase> cases = cpu_cases(1u << 20, 1u << 20);
  // This order fixes what each index of cpb and ipb means in the printing below.
  const std::string names[4] = {text, std::string(text) + "/best", binary, std::string(binary) + "/best"};
  const CpuCase* inputs[4];
  for (int i = 0; i < 4; ++i) {
    inputs[i] = find(cases, names[i]);
    if (inputs[i] == nullptr) {
      std::fprintf(stderr, "no case %s: is the golden folder there?\n", names[i].c_str());
      return 1;
    }
  }
  int status = 0;
  for (const Form& form : forms) {
    const std::vector<std::uint8_t> code = form_code(folder, form);
    // A form that was not built gets its own line and leaves the exit status alone.
    if (code.empty()) {
      std::printf("%s not-built\n", form.name);
      continue;
    }
    load_code(m, code);
    double cpb[4], ipb[4];
    std::uint32_t stack = 0;
    for (int i = 0; i < 4; ++i) {
      const CpuCase& c = *inputs[i];
      const Unpacked u = unpack_apart(m, form, c, true, cost);
      const std::string fault = check(u, c);
      // A failure sets the status but the loop goes on, so the form's line is still printed.
      if (!fault.empty()) {
        std::fprintf(stderr, "%s on %s: %s\n", form.name, c.name.c_str(), fault.c_str());
        status = 1;
      }
      const auto bytes = static_cast<double>(c.unpacked.size());
      cpb[i] = static_cast<double>(u.call.cycles) / bytes;
      ipb[i] = static_cast<double>(u.call.instructions) / bytes;
      if (u.call.stack_bytes > stack) stack = u.call.stack_bytes;
    }
    std::printf("%s code=%zu data=%u text=%s binary=%s", form.name, code.size(), stack, text, binary);
    // Without a cost model the cycles stay 0, so these fields are left out instead of printed as
    // zeros.
    if (cost != nullptr) {
      std::printf(" text_cpb=%.2f text_best_cpb=%.2f binary_cpb=%.2f binary_best_cpb=%.2f", cpb[0], cpb[1], cpb[2],
                  cpb[3]);
    }
    std::printf(" text_ipb=%.2f text_best_ipb=%.2f binary_ipb=%.2f binary_best_ipb=%.2f\n", ipb[0], ipb[1], ipb[2],
                ipb[3]);
  }
  return status;
}

}  // namespace korvox::testing::emu
