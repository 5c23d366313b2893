// SPDX-License-Identifier: MIT
// Built against an installed korvox through find_package: packs two known
// texts to their known streams and unpacks the streams again (only unpacks
// when the package holds the depacker alone).
#include <korvox/depack.h>
#if KORVOX_WITH_PACK
#include <korvox/pack.h>
#endif

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Pairs a text with its expected stream; check packs the one and unpacks the other, so each
// direction is judged against stored bytes.
struct Known {
  std::string text;
  Bytes stream;
};

int failures = 0;

void fail(const Known& k, const char* what) {
  std::printf("FAIL \"%s\": %s\n", k.text.c_str(), what);
  ++failures;
}

void check(const Known& k) {
  const auto length = static_cast<std::uint32_t>(k.text.size());
  const Bytes text(k.text.begin(), k.text.end());

#if KORVOX_WITH_PACK
  Bytes packed(pack_max_size(length));
  std::vector<unsigned char> work(pack_work_size(length));
  const int packed_length = pack_buffer(text.data(), packed.data(), length, work.data(), nullptr, nullptr);
  // A negative result is ruled out first, as it would put the end iterator before packed.begin().
  if (packed_length < 0 || Bytes(packed.begin(), packed.begin() + packed_length) != k.stream)
    fail(k, "pack_buffer did not give the known stream");
#endif

  // The capacity passed below is length, not out.size(), so a changed 0xEE at out[length] shows a
  // write past the capacity.
  Bytes out(length + 8, 0xEE);
  const std::uint32_t n =
      depack_buffer(k.stream.data(), static_cast<std::uint32_t>(k.stream.size()), out.data(), length);
  if (n != length || Bytes(out.begin(), out.begin() + length) != text || out[length] != 0xEE)
    fail(k, "depack_buffer did not give the text back");
}

}  // namespace

int main() {
  // In the second stream, tag 0x36 holds the bits 0, 0, 110, 110: two literals, a short match, the
  // end. The match byte 0x07 is 3 * 2 + 1, so 3 back and 2 + 1 long.
  const Known known[] = {
      {"hello hello hello", {0x68, 0x38, 0x65, 0x6C, 0x94, 0x6F, 0x20, 0x06, 0xB6, 0x00}},
      {"abcabc", {0x61, 0x36, 0x62, 0x63, 0x07, 0x00}},
  };
  for (const Known& k : known) check(k);
  if (failures == 0) std::printf("C++ consumer: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
