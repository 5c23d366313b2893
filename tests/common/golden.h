// SPDX-License-Identifier: MIT
// Access to the golden inputs and the streams demanded for them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korvox::testing {

// KORVOX_GOLDEN_DIR in the environment wins over the folder set at configure time.
inline std::filesystem::path golden_dir() {
  if (const char* env = std::getenv("KORVOX_GOLDEN_DIR"); env != nullptr && *env != '\0') return env;
  return KORVOX_GOLDEN_DIR;
}

// Whether the golden folder is there. Tests skip without it, unless
// KORVOX_REQUIRE_GOLDEN=1 is set (as CI does): then a missing folder is a
// failure of every test that asked, not a quiet skip.
inline bool golden_present() {
  if (std::filesystem::is_directory(golden_dir() / "inputs")) return true;
  if (const char* env = std::getenv("KORVOX_REQUIRE_GOLDEN"); env != nullptr && std::string(env) == "1")
    ADD_FAILURE() << "KORVOX_REQUIRE_GOLDEN=1, but there is no golden folder at " << golden_dir();
  return false;
}

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names of the golden inputs, sorted.
inline std::vector<std::string> golden_names() {
  std::vector<std::string> names;
  if (!golden_present()) return names;
  for (const auto& entry : std::filesystem::directory_iterator(golden_dir() / "inputs"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<std::uint8_t> golden_input(const std::string& name) {
  return read_file(golden_dir() / "inputs" / name);
}

inline std::vector<std::uint8_t> golden_stream(const std::string& name) {
  return read_file(golden_dir() / "packed" / (name + ".kvx"));
}

inline std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

}  // namespace korvox::testing
