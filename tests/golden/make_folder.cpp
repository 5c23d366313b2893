// SPDX-License-Identifier: MIT
// Makes the golden folder that the tests and the benchmark read, in the
// build folder: tests/golden as it is, and each input that the tree does
// not store but MANIFEST says its golden stream unpacks to, unpacked here.
//
//   korvox_golden_folder SOURCE_FOLDER BUILT_FOLDER
//
// An input made so still tests the packer: packing it must give back the
// very stream it came from, byte for byte.
#include "korvox/depack.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool unpack_into(const fs::path& stream_path, std::uint64_t size, const fs::path& out_path) {
  const std::vector<std::uint8_t> stream = read_file(stream_path);
  std::vector<std::uint8_t> bytes(size);
  const std::uint32_t n = depack_buffer(stream.data(), static_cast<std::uint32_t>(stream.size()), bytes.data(),
                                        static_cast<std::uint32_t>(bytes.size()));
  if (stream.empty() || n != size) return false;
  std::ofstream out(out_path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE_FOLDER BUILT_FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path source = argv[1], built = argv[2];
  std::error_code error;
  for (const char* part : {"inputs", "packed"}) {
    fs::create_directories(built / part, error);
    fs::copy(source / part, built / part, fs::copy_options::update_existing | fs::copy_options::recursive, error);
    if (error) {
      std::fprintf(stderr, "cannot copy %s: %s\n", (source / part).string().c_str(), error.message().c_str());
      return 1;
    }
  }
  std::ifstream manifest(source / "MANIFEST");
  for (std::string line; std::getline(manifest, line);) {
    if (line.empty() || line[0] == '#' || line.find("unpacks to") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string name;
    std::uint64_t size = 0;
    if (!(fields >> name >> size) || fs::exists(source / "inputs" / name)) continue;
    if (!unpack_into(source / "packed" / (name + ".kvx"), size, built / "inputs" / name)) {
      std::fprintf(stderr, "packed/%s.kvx does not unpack to %llu bytes\n", name.c_str(),
                   static_cast<unsigned long long>(size));
      return 1;
    }
  }
  // Last, so that a folder with a manifest is a whole one.
  fs::copy_file(source / "MANIFEST", built / "MANIFEST", fs::copy_options::overwrite_existing, error);
  if (error) return 1;
  return 0;
}
