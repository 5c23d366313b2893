// SPDX-License-Identifier: MIT
// A folder of its own for each test that makes files, so that runs side by
// side never meet, and that is gone with everything in it afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace korvox::testing {

// A new, empty folder in the system's temporary folder, named from prefix;
// empty when none could be made.
inline std::filesystem::path make_temp_folder(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

inline void remove_temp_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace korvox::testing
