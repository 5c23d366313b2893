// SPDX-License-Identifier: MIT
#include "thumb_forms.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace korvox::testing::thumb {
namespace {

// Odd addresses, so that nothing may lean on alignment, with room between
// the source and the output for a stray access to land in.
constexpr std::uint32_t source_at = ram_base + 0x103;
constexpr std::uint32_t gap = 0x1000;
constexpr std::uint8_t output_pattern = 0xE5;

std::uint32_t size32(const std::vector<std::uint8_t>& v) { return static_cast<std::uint32_t>(v.size()); }

// A generous bound on the instructions a stream may take: a near byte, the
// dearest token for its one byte, costs the small form under 40.
std::uint64_t budget_for(const CpuCase& c) { return 64u * c.unpacked.size() + 20000u; }

Unpacked finish(Machine& m, const CallSetup& setup, std::uint32_t output_at, std::uint32_t length) {
  Unpacked u;
  u.call = call(m, setup);
  u.output = read_ram(m, output_at, length);
  return u;
}

}  // namespace

std::vector<std::uint8_t> form_code(const Form& form) {
  std::ifstream in(std::filesystem::path(KORVOX_THUMB_CODE_DIR) / form.file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Unpacked unpack_apart(Machine& m, const Form& form, const CpuCase& c, bool timed) {
  const std::uint32_t packed = size32(c.packed), unpacked = size32(c.unpacked);
  const std::uint32_t output_at = (source_at + packed + gap) | 1u;
  fill_ram(m, {output_at, output_at + unpacked}, output_pattern);
  write_ram(m, source_at, c.packed.data(), packed);
  CallSetup setup{0, {source_at, output_at, 0, 0}, {{source_at, source_at + packed}, {output_at, output_at + unpacked}},
                  {output_at, output_at + unpacked}, budget_for(c), timed};
  if (form.kind == Kind::c_decoder) setup.args[1] = packed, setup.args[2] = output_at, setup.args[3] = unpacked;
  return finish(m, setup, output_at, unpacked);
}

Unpacked unpack_in_place(Machine& m, const CpuCase& c) {
  const std::uint32_t packed = size32(c.packed), unpacked = size32(c.unpacked);
  const std::uint32_t buffer = source_at, end = buffer + unpacked + c.in_place_margin;
  fill_ram(m, {buffer, end}, output_pattern);
  write_ram(m, end - packed, c.packed.data(), packed);
  const CallSetup setup{0, {end - packed, buffer, 0, 0}, {{buffer, end}}, {buffer, buffer + unpacked}, budget_for(c), false};
  return finish(m, setup, buffer, unpacked);
}

std::string check(const Unpacked& u, const CpuCase& c) {
  if (!u.call.returned) return u.call.fault;
  if (!u.call.saved_kept) return "r4-r11 or sp not kept";
  if (u.call.r0 != c.unpacked.size())
    return "returned " + std::to_string(u.call.r0) + " for " + std::to_string(c.unpacked.size()) + " bytes";
  for (std::size_t i = 0; i < c.unpacked.size(); ++i) {
    if (u.output[i] != c.unpacked[i]) return "byte " + std::to_string(i) + " differs";
  }
  return {};
}

}  // namespace korvox::testing::thumb
