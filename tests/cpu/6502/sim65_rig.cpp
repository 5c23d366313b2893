// SPDX-License-Identifier: MIT
#include "sim65_rig.h"

#include "common/rng.h"
#include "common/temp_folder.h"
#include "runner.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace korvox::testing::m6502 {
namespace {

// A file that cannot be opened gives an empty vector, not an error; load_form takes an empty image
// as its sign of failure.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A word of the map is a hexadecimal number, as ld65 writes them.
bool hex(const std::string& word, std::uint32_t& value) {
  // Eight digits are the most a 32-bit value holds, so the loop below cannot overflow. On false,
  // value may hold a partial number, so callers use it only after true.
  if (word.empty() || word.size() > 8) return false;
  value = 0;
  for (const char ch : word) {
    // Only capital letters count as digits: "0002A0" gives 672, while a column heading such as
    // "Start" fails at its first letter.
    const int digit = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return true;
}

}  // namespace

// Adds to map without clearing it. A file that does not open reads as having no lines, so the
// check at the end reports it as false.
bool read_link_map(const std::filesystem::path& map_file, const std::filesystem::path& label_file, LinkMap& map) {
  std::ifstream in(map_file);
  bool in_segments = false;
  for (std::string line; std::getline(in, line);) {
    // The segment list runs from its title to the next blank line; each
    // segment a line of name, start, end, size and alignment.
    if (line.starts_with("Segment list:")) in_segments = true;
    if (line.empty()) in_segments = false;
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    Segment s;
    std::uint32_t end = 0;
    // A heading or rule line drops out here because its words are not numbers. The end address is
    // parsed only as part of that test; the size comes from its own column.
    if (in_segments && w.size() == 5 && hex(w[1], s.start) && hex(w[2], end) && hex(w[3], s.size))
      map.segments[w[0]] = s;
  }
  // "al 000080 .kvx_src"
  std::ifstream labels(label_file);
  // Read by threes of words, not by lines, so each entry must have exactly three. The leading dot
  // is dropped: ".kvx_src" is kept as "kvx_src".
  for (std::string al, address, name; labels >> al >> address >> name;) {
    std::uint32_t value = 0;
    if (al == "al" && name.size() > 1 && hex(address, value)) map.labels[name.substr(1)] = value;
  }
  return !map.segments.empty() && !map.labels.empty();
}

std::filesystem::path built_file(const std::string& name) { return std::filesystem::path(KORVOX_6502_BUILD) / name; }

// On failure form may be partly filled, so it is usable only after true.
bool load_form(const std::string& name, Form& form, std::string& why) {
  form.name = name;
  form.image = read_bytes(built_file(name + ".bin"));
  LinkMap map;
  if (form.image.empty() || !read_link_map(built_file(name + ".map"), built_file(name + ".lbl"), map)) {
    why = "no image, map or labels for " + name + " in " KORVOX_6502_BUILD;
    return false;
  }
  // Indexing adds a zero entry for a missing name: an absent segment gets size 0, and an absent
  // label address 0, which the test below takes as missing.
  form.code = map.segments["CODE"];
  form.zero_page = map.segments["ZEROPAGE"];
  form.src = map.labels["kvx_src"];
  form.dst = map.labels["kvx_dst"];
  // The image may take up to 0x0600 - 0x0200 = 1024 bytes; exactly 1024 still passes.
  if (form.src == 0 || form.dst == 0 || form.image.size() + image_start > data_start) {
    why = name + ": no kvx_src or kvx_dst among the labels, or the image overruns the data";
    return false;
  }
  return true;
}

Sim65Run run_sim65(const std::vector<std::uint8_t>& image, std::uint32_t load, std::uint32_t reset,
                   std::uint8_t hook_pointer_at, std::uint64_t budget, std::size_t output_length) {
  Sim65Run result;
  const std::filesystem::path folder = make_temp_folder("korvox-6502");
  if (folder.empty()) {
    result.failure = "no temporary folder";
    return result;
  }
  // sim65's header: its name, version 2, the 6502, where the hooks find
  // their argument pointer, then the load and reset addresses.
  std::vector<std::uint8_t> file = {'s', 'i', 'm', '6', '5', 2, 0, hook_pointer_at,
                                    static_cast<std::uint8_t>(load), static_cast<std::uint8_t>(load >> 8),
                                    static_cast<std::uint8_t>(reset), static_cast<std::uint8_t>(reset >> 8)};
  file.insert(file.end(), image.begin(), image.end());
  const std::filesystem::path program = folder / "program.bin";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before sim65 opens it.
  std::ofstream(program, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                  static_cast<std::streamsize>(file.size()));
  const cli::Runner sim65{{KORVOX_SIM65}, true, false, false};
  const cli::RunResult r =
      cli::run_program(sim65, folder.string(), {"-c", "-x", std::to_string(budget), program.string()});
  // Removed before the result is judged, so no return below leaves the folder behind.
  remove_temp_folder(folder);

  // sim65 adds its count of cycles right after what the program wrote.
  const std::string& out = r.out;
  // Output shorter than asked for leaves count empty and cycles 0, and is reported below; the
  // bound also keeps substr within the string.
  const std::size_t written = std::min(out.size(), output_length);
  result.out.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
  const std::string count = out.substr(written);
  // Parsing stops at the first character that is not a digit: "5120 cycles" gives 5120, and text
  // without a leading number gives 0.
  result.cycles = std::strtoull(count.c_str(), nullptr, 10);
  // The output and cycles are already stored, so a failed run still carries what it wrote.
  if (r.status != 0) {
    result.failure = "sim65 ended with status " + std::to_string(r.status) +
                     (r.status == 126 ? " (past the budget of " + std::to_string(budget) + " cycles)" : "") + ": " +
                     r.err;
    return result;
  }
  if (written != output_length || !count.ends_with(" cycles\n") || result.cycles == 0) {
    result.failure = "sim65 wrote " + std::to_string(out.size()) + " bytes, not " + std::to_string(output_length) +
                     " and the count of cycles";
    return result;
  }
  result.finished = true;
  return result;
}

// With skew 0 the room is 65520 - 1536 = 63984 bytes. The subtraction is unsigned, so skew must
// stay below that.
bool fits(const CpuCase& c, const Placement& where) {
  const std::size_t room = memory_size - data_start - where.skew;
  const std::size_t need =
      where.in_place ? c.unpacked.size() + c.in_place_margin : c.unpacked.size() + c.packed.size();
  return need <= room && c.packed.size() <= room;
}

// The case must satisfy fits for this placement; that is not checked here, and the copies below
// rely on it.
DepackRun run_form(const Form& form, const CpuCase& c, const Placement& where, std::uint64_t seed) {
  DepackRun run;
  std::vector<std::uint8_t>& memory = run.before;
  memory.resize(memory_size);
  Rng rng{seed};
  // Random bytes rather than zeros let a stray write show when memory is compared before and
  // after. The same seed gives the same memory again.
  for (std::uint8_t& byte : memory) byte = rng.byte();
  std::copy(form.image.begin(), form.image.end(), memory.begin() + image_start);

  const auto unpacked = static_cast<std::uint32_t>(c.unpacked.size());
  const auto packed = static_cast<std::uint32_t>(c.packed.size());
  run.dst = data_start + where.skew;
  // For 1000 bytes packed into 300 with margin 4 and skew 0, the output starts at 1536. In place
  // the stream starts at 2240 and ends at 2540, 4 past the output's end; apart it starts at 65220.
  run.src = where.in_place ? run.dst + unpacked + c.in_place_margin - packed : memory_size - packed;
  std::copy(c.packed.begin(), c.packed.end(), memory.begin() + run.src);
  const std::uint8_t pointers[4] = {static_cast<std::uint8_t>(run.src), static_cast<std::uint8_t>(run.src >> 8),
                                    static_cast<std::uint8_t>(run.dst), static_cast<std::uint8_t>(run.dst >> 8)};
  // Set after the random fill, which would overwrite them; each is stored low byte first, as the
  // 6502 reads addresses.
  std::copy(pointers, pointers + 2, memory.begin() + form.src);
  std::copy(pointers + 2, pointers + 4, memory.begin() + form.dst);

  // Far above what either form takes (some 100 cycles a byte): a depacker
  // that loops or runs off stops here.
  const std::uint64_t budget = 1000u * (unpacked + packed) + 100000u;
  // Loading from address 0 makes the zero page and stack part of the image, and asking for
  // memory_size bytes brings all of it back. The call leaves run.before unchanged for the
  // comparison.
  run.sim = run_sim65(memory, 0, image_start, hook_pointer, budget, memory_size);
  return run;
}

}  // namespace korvox::testing::m6502
