// SPDX-License-Identifier: MIT
// Writes the seed corpora: small inputs made here, and the streams that the
// packer makes of them. Usage: korvox_fuzz_corpus OUT_DIR
// Creates OUT_DIR/depack (capacity header + stream), OUT_DIR/stream (the
// incremental depacker's header + stream) and OUT_DIR/pack (inputs for the
// round-trip and differential targets, in the form packer_input reads).
#include "common/pack_harness.h"
#include "common/stream_reach.h"
#include "korvox/pack.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes text(const std::string& s) { return {s.begin(), s.end()}; }

// A fixed generator, so that every run writes the same seeds.
using korvox::testing::noise;

Bytes distinct_bytes() {
  Bytes out;
  for (int i = 1; i < 256; ++i) out.push_back(static_cast<std::uint8_t>(i));
  return out;
}

// Words from a small vocabulary: many short and repeat matches.
Bytes words(std::size_t n) {
  const char* vocabulary[] = {"the ", "packer ", "and ", "stream ", "of ", "tag ", "bytes ", "\n"};
  Bytes out;
  std::uint32_t seed = 7;
  while (out.size() < n) {
    seed = seed * 1664525u + 1013904223u;
    const std::string w = vocabulary[(seed >> 28) & 7];
    out.insert(out.end(), w.begin(), w.end());
  }
  out.resize(n);
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Recipes (first byte odd) for inputs that raw seeds cannot reach in a few
// bytes: copies at far distances and runs near the length cap.
Bytes recipe_far_copies() {
  Bytes r{1};
  r.push_back(0x3C);  // 16 recipe bytes follow as they are
  const Bytes head = noise(16, 3);
  r.insert(r.end(), head.begin(), head.end());
  for (const std::uint8_t op : {std::uint8_t{0x02}, std::uint8_t{0x0E}}) {  // 24-bit distance, 16-bit length
    r.push_back(op);
    r.insert(r.end(), {0x10, 0x00, 0x00, 0x00, 0x80});
  }
  for (const unsigned index : {8u, 13u, 17u, 21u, 24u}) {  // copies at edge distances
    r.push_back(static_cast<std::uint8_t>(index << 2 | 3u));
    r.insert(r.end(), {0x40, 0x00});
  }
  return r;
}

Bytes recipe_long_runs() {
  return {1, 0x01, 0x00, 0xFF, 0x67,  // 26,623 zero bytes
          0x00, 0x41,                 // one byte 'A'
          0x01, 0x61, 0x00, 0x80,     // 32,768 'a'
          0x01, 0x62, 0xFF, 0xFF};    // 65,535 'b'
}

void write(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

Bytes pack(const Bytes& input) {
  Bytes out(pack_max_size(static_cast<std::uint32_t>(input.size())));
  std::vector<std::uint8_t> work(pack_work_size(0));
  const int n = pack_buffer(input.data(), out.data(), static_cast<std::uint32_t>(input.size()),
                            work.data(), nullptr, nullptr);
  if (n <= 0) {
    std::fprintf(stderr, "pack_buffer failed\n");
    std::exit(1);
  }
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The depack target reads three bytes v first: capacity v >> 1, bit 0 the
// placement of the destination.
Bytes with_capacity(std::uint32_t capacity, bool at_front, const Bytes& stream) {
  const std::uint32_t v = capacity << 1 | (at_front ? 1u : 0u);
  Bytes out{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16)};
  return concat(out, stream);
}

// The stream target reads the depack target's three bytes, then the ring's
// size in two (0: the whole capacity), the longest piece less one, and the
// seed of the piece lengths (0: all of the longest).
Bytes with_ring(std::uint32_t capacity, std::uint32_t ring, std::uint8_t longest, std::uint8_t seed,
                const Bytes& stream) {
  Bytes out = with_capacity(capacity, (ring & 1) != 0, Bytes{});
  out.insert(out.end(), {static_cast<std::uint8_t>(ring), static_cast<std::uint8_t>(ring >> 8), longest, seed});
  return concat(out, stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  std::filesystem::create_directories(root / "depack");
  std::filesystem::create_directories(root / "stream");
  std::filesystem::create_directories(root / "pack");

  const std::vector<std::pair<std::string, Bytes>> inputs = {
      {"a", text("a")},
      {"ab", text("ab")},
      {"aa", text("aa")},
      {"aaa", text("aaa")},
      {"abcabc", text("abcabc")},
      {"hello", text("hello hello hello")},
      {"zeros-20", Bytes(20, 0)},
      {"zeros-300", Bytes(300, 0)},
      {"distinct", distinct_bytes()},
      {"noise-1000", noise(1000, 1)},
      {"words-3000", words(3000)},
      {"noise-repeated", concat(noise(600, 2), noise(600, 2))},
  };
  for (const auto& [name, input] : inputs) {
    const Bytes stream = pack(input);
    const auto n = static_cast<std::uint32_t>(input.size());
    write(root / "depack" / (name + "-exact"), with_capacity(n, false, stream));
    write(root / "depack" / (name + "-roomy"), with_capacity(n + 100, true, stream));
    write(root / "pack" / name, concat(Bytes{0}, input));
    // A ring of the stream's window, and of one byte less, in pieces of one
    // byte and of mixed lengths.
    const std::uint32_t window = std::max(korvox::testing::stream_reach(stream).largest, 1u);
    write(root / "stream" / (name + "-window"), with_ring(n, window, 0, 0, stream));
    write(root / "stream" / (name + "-short"), with_ring(n + 100, window - 1, 40, 9, stream));
    write(root / "stream" / (name + "-whole"), with_ring(n, 0, 255, 77, stream));
  }
  write(root / "pack" / "recipe-far-copies", recipe_far_copies());
  write(root / "pack" / "recipe-long-runs", recipe_long_runs());
  std::printf("seeds written to %s\n", root.c_str());
  return 0;
}
