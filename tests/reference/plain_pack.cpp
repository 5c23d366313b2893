// SPDX-License-Identifier: MIT
// pack_buffer with the plain finder: the same checks and the same stream
// code as the shipped entry, only the finder differs.
#include "plain_pack.h"

#include "pack_stream.h"
#include "plain_finder.h"

namespace korvox::reference {

int pack_buffer(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t length,
                void* work, ProgressFn progress, void* argument) {
  if (length == 0) return 0;
  if (source == nullptr || destination == nullptr || work == nullptr) return -1;
  if (length > PACK_MAX_LENGTH) return -1;
  PlainFinder finder;
  finder_init(finder, work, source);
  return pack_stream(finder, source, destination, length, progress, argument);
}

}  // namespace korvox::reference
