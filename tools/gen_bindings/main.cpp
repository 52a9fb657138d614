// lurafe_gen_bindings --out <file>    writes the interface's TypeScript bindings
// lurafe_gen_bindings --check <file>  exits 1 unless <file> holds exactly what would be written
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "generate.h"

namespace {

int usage() {
  std::fputs("usage: lurafe_gen_bindings --out <file> | --check <file>\n", stderr);
  // Status 2 marks a usage error, apart from 1 for a failed generate, read, write or check.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  const std::string_view mode = argv[1];
  const std::string path = argv[2];
  if (mode != "--out" && mode != "--check") return usage();

  lurafe::wire::types::Registry registry;
  // command_list is given the registry before generate reads it, so these two calls keep this
  // order.
  const auto commands = lurafe::wire::command_list(registry);
  auto text = lurafe::gen_bindings::generate(registry, commands);
  if (!text) {
    std::fprintf(stderr, "lurafe_gen_bindings: %s\n", text.error().c_str());
    return 1;
  }
  if (mode == "--check") {
    std::ifstream in(path, std::ios::binary);
    const std::string current{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that could not be opened leaves the stream failed, which is reported here rather than
    // compared as empty text.
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "%s cannot be read: run make bindings\n", path.c_str());
      return 1;
    }
    if (current != *text) {
      std::fprintf(stderr, "%s is not what the type registry gives: run make bindings\n", path.c_str());
      return 1;
    }
    return 0;
  }
  // Writing to a sibling .tmp and renaming it over the target leaves the old bindings in place if
  // the write fails; the .tmp file is removed on either failure.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << *text;
    out.close();
    // close flushes, so this check also catches errors raised by the flush.
    if (!out) {
      std::fprintf(stderr, "lurafe_gen_bindings: failed to write %s\n", tmp.c_str());
      std::remove(tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "lurafe_gen_bindings: failed to replace %s\n", path.c_str());
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
