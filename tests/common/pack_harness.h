// SPDX-License-Identifier: MIT
// Running a packer in tests and fuzz targets: its signature, a record of its
// progress calls, one call with filled buffers, and a fixed noise source.
// Free of the test framework, so that the fuzz targets share it.
#pragma once

#include "korvox/pack.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvox::testing {

using Bytes = std::vector<std::uint8_t>;

// pack_buffer, or a packer with the same contract.
using PackFn = int (*)(const std::uint8_t*, std::uint8_t*, std::uint32_t, void*, ProgressFn, void*);

struct ProgressCall {
  std::uint32_t total, consumed, produced;
  bool operator==(const ProgressCall&) const = default;
};

// The argument of every call is the recorder itself: a packer that passed
// another one would write into a record that is not there.
struct ProgressRecorder {
  std::vector<ProgressCall> calls;
  std::size_t stop_at = SIZE_MAX;  // index of the call that returns 0

  static int record(std::uint32_t total, std::uint32_t consumed, std::uint32_t produced, void* argument) {
    auto* self = static_cast<ProgressRecorder*>(argument);
    self->calls.push_back({total, consumed, produced});
    return self->calls.size() - 1 == self->stop_at ? 0 : 1;
  }
};

// What is wrong with a packer's progress calls, or null: every call tells
// the input's length, consumed and produced never go back, and the last
// call tells the whole input and the packed length.
inline const char* progress_fault(const std::vector<ProgressCall>& calls, std::uint32_t total,
                                  std::uint32_t packed) {
  if (calls.empty()) return "no progress call";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].total != total) return "a call tells another total";
    if (i > 0 && calls[i].consumed < calls[i - 1].consumed) return "consumed goes back";
    if (i > 0 && calls[i].produced < calls[i - 1].produced) return "produced goes back";
  }
  if (calls.back().consumed != total) return "the last call has not consumed the whole input";
  if (calls.back().produced != packed) return "the last call does not tell the packed length";
  return nullptr;
}

struct Packed {
  int result = 0;
  Bytes stream;  // the packed bytes when result > 0
  std::vector<ProgressCall> calls;
};

struct PackRun {
  bool progress = true;            // pass a recorder, or no callback
  std::size_t stop_at = SIZE_MAX;  // the recorder's call that returns 0
  std::uint8_t destination_fill = 0xCC;
  std::uint8_t work_fill = 0xCC;
};

// One call of fn on input, with a destination of pack_max_size bytes and
// work memory of pack_work_size bytes, both filled first: what they held
// must not matter.
inline Packed pack_with(PackFn fn, const Bytes& input, const PackRun& run = {}) {
  const auto n = static_cast<std::uint32_t>(input.size());
  Bytes destination(pack_max_size(n), run.destination_fill);
  std::vector<std::uint32_t> work(pack_work_size(n) / 4, 0x01010101u * run.work_fill);
  ProgressRecorder recorder;
  recorder.stop_at = run.stop_at;
  Packed packed;
  packed.result = fn(input.data(), destination.data(), n, work.data(),
                     run.progress ? &ProgressRecorder::record : nullptr, &recorder);
  if (packed.result > 0) packed.stream.assign(destination.begin(), destination.begin() + packed.result);
  packed.calls = recorder.calls;
  return packed;
}

// Bytes from a fixed linear congruential generator: incompressible, and the
// same on every machine and run.
inline Bytes noise(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  for (auto& b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return out;
}

}  // namespace korvox::testing
