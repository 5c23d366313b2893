// SPDX-License-Identifier: MIT
// The packer's entry: argument checks, work memory, the first byte, the
// parse, the end marker and the final progress call.
#include "korvox/pack.h"

#include "match.h"
#include "parse.h"
#include "state.h"

namespace {
constexpr std::uint32_t work_size = 655360;
}  // namespace

extern "C" std::uint32_t pack_work_size(std::uint32_t) { return work_size; }

extern "C" std::uint32_t pack_max_size(std::uint32_t n) { return n + n / 8 + 64; }

extern "C" int pack_buffer(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                           void* work, ProgressFn progress, void* argument) {
  using namespace korvox;
  if (length == 0) return 0;
  if (source == nullptr || destination == nullptr || work == nullptr) return -1;
  if (length > PACK_MAX_LENGTH) return -1;

  PackerState s{};
  s.in_pos = source;
  s.pos_origin = source - 1;
  s.out_pos = destination;
  match_init(s, work, source, source + length);
  s.last_offset = format::no_offset;
  s.last_was_match = 0;

  // The first byte is stored as it is: it carries no control bit.
  *s.out_pos++ = *s.in_pos++;
  s.bits_left = 1;

  std::uint32_t index = 1;
  if (length >= 3) {
    const ParseInput in{source, destination, length, progress, argument};
    if (!parse_input(s, in, index)) return -1;
  }
  for (; index < length; ++index) encode_byte(s, s.in_pos++, index);

  // End marker: the short-match form with offset 0.
  put_bit1(s);
  put_bit1(s);
  put_bit0(s);
  put_data_byte(s, 0);
  *s.tag_ptr = static_cast<std::uint8_t>(*s.tag_ptr << (s.bits_left - 1));

  const auto packed = static_cast<std::uint32_t>(s.out_pos - destination);
  if (progress != nullptr &&
      progress(length, static_cast<std::uint32_t>(s.in_pos - source), packed, argument) == 0)
    return -1;
  return static_cast<int>(packed);
}
