// make_filter OUTPUT
//
// Writes the confinement's BPF program as C++ for confine.cpp: libseccomp
// builds it here, at build time, so that the program itself neither links
// libseccomp nor spends its start-up generating the same program every run.
// The two descriptors the filter names are known only at run time: the
// program is exported for two pairs of descriptors, and the instructions
// that differ, in their constants only, are where confine() writes the
// run's own. Any other difference fails the build.
#include <linux/filter.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "filter_rules.hpp"

namespace {

std::optional<std::vector<sock_filter>> exportProgram(int input, int output) {
  scmp_filter_ctx filter = ostrel::cli::makeFilter(input, output);
  if (filter == nullptr) return std::nullopt;
  const int fd = memfd_create("filter", MFD_CLOEXEC);
  const bool exported = fd >= 0 && seccomp_export_bpf(filter, fd) == 0;
  seccomp_release(filter);
  const off_t size = exported ? lseek(fd, 0, SEEK_END) : -1;
  std::optional<std::vector<sock_filter>> program;
  if (size > 0 && size % sizeof(sock_filter) == 0) {
    program.emplace(size / sizeof(sock_filter));
    if (pread(fd, program->data(), size, 0) != size) program.reset();
  }
  if (fd >= 0) close(fd);
  return program;
}

bool sameBut(const sock_filter& a, const sock_filter& b) {
  return a.code == b.code && a.jt == b.jt && a.jf == b.jf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_filter OUTPUT\n");
    return 2;
  }
  // Descriptors no constant of the program equals.
  constexpr int kInput[] = {1001, 2001};
  constexpr int kOutput[] = {1002, 2002};
  const auto first = exportProgram(kInput[0], kOutput[0]);
  const auto second = exportProgram(kInput[1], kOutput[1]);
  if (!first || !second) {
    std::fprintf(stderr, "make_filter: libseccomp could not build the filter\n");
    return 1;
  }
  if (first->size() != second->size()) {
    std::fprintf(stderr, "make_filter: the filter's length depends on its descriptors\n");
    return 1;
  }
  std::vector<size_t> inputSlots, outputSlots;
  for (size_t i = 0; i < first->size(); ++i) {
    const sock_filter& a = (*first)[i];
    const sock_filter& b = (*second)[i];
    const bool isInput = a.k == static_cast<unsigned>(kInput[0]);
    const bool isOutput = a.k == static_cast<unsigned>(kOutput[0]);
    if (isInput && sameBut(a, b) && b.k == static_cast<unsigned>(kInput[1])) {
      inputSlots.push_back(i);
    } else if (isOutput && sameBut(a, b) && b.k == static_cast<unsigned>(kOutput[1])) {
      outputSlots.push_back(i);
    } else if (!sameBut(a, b) || a.k != b.k) {
      std::fprintf(stderr, "make_filter: instruction %zu depends on the descriptors\n", i);
      return 1;
    }
  }
  if (inputSlots.empty() || outputSlots.empty()) {
    std::fprintf(stderr, "make_filter: the filter does not name both descriptors\n");
    return 1;
  }

  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// Made by make_filter from filter_rules.cpp at build time.\n"
               "inline constexpr sock_filter kFilterProgram[] = {\n");
  std::vector<bool> slot(first->size());
  for (size_t i : inputSlots) slot[i] = true;
  for (size_t i : outputSlots) slot[i] = true;
  for (size_t i = 0; i < first->size(); ++i) {
    // The input's and output's slots hold 0 until confine() fills them.
    const sock_filter& f = (*first)[i];
    std::fprintf(out, "    {0x%04x, %u, %u, 0x%08x},\n", f.code, f.jt, f.jf, slot[i] ? 0u : f.k);
  }
  std::fprintf(out, "};\ninline constexpr unsigned short kInputSlots[] = {");
  for (size_t i : inputSlots) std::fprintf(out, "%zu, ", i);
  std::fprintf(out, "};\ninline constexpr unsigned short kOutputSlots[] = {");
  for (size_t i : outputSlots) std::fprintf(out, "%zu, ", i);
  std::fprintf(out, "};\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
