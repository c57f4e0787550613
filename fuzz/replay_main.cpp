// Runs a fuzz target over files and folders without libFuzzer, so that the
// ordinary (and sanitizer) builds replay every seed, the kept corpus and the
// inputs that once failed.
//   NAME_replay [--expect] PATH...
// After --expect, every input must come with NAME.expected beside it,
// holding the outcome Run must give (one line); any other input passes when
// Run returns.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "target.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExpected = ".expected";

std::optional<std::vector<uint8_t>> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool runFile(const fs::path& path, bool expect) {
  const auto bytes = readFile(path);
  if (!bytes) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  const std::string outcome = ostrel::fuzz::Run(*bytes);
  if (!expect) return true;
  const auto expected = readFile(path.string() + std::string(kExpected));
  if (!expected) {
    std::fprintf(stderr, "%s: no %s file beside it\n", path.c_str(), kExpected.data());
    return false;
  }
  std::string want(expected->begin(), expected->end());
  while (!want.empty() && want.back() == '\n') want.pop_back();
  if (outcome != want) {
    std::fprintf(stderr, "%s: gave \"%s\", expected \"%s\"\n", path.c_str(), outcome.c_str(), want.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 0;
  bool expect = false;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--expect") {
      expect = true;
      continue;
    }
    const fs::path path(arg);
    if (!fs::exists(path)) continue;  // a target may have no kept inputs yet
    std::vector<fs::path> files;
    if (fs::is_directory(path)) {
      for (const auto& entry : fs::recursive_directory_iterator(path)) {
        // Skip non-files, placeholders such as .keep, and expected outcomes.
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.starts_with('.') || name.ends_with(kExpected)) continue;
        files.push_back(entry.path());
      }
    } else {
      files.push_back(path);
    }
    for (const auto& file : files) {
      ok = runFile(file, expect) && ok;
      ++count;
    }
  }
  std::printf("replayed %zu inputs\n", count);
  return ok ? 0 : 1;
}
