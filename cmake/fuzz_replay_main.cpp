// Runs a fuzz target's entry point once over every file of the folders (or files) it is given, and over
// the empty input: the seed corpora become regression tests of the ordinary build, without libFuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A custom mutator may call libFuzzer's own; replaying never mutates.
extern "C" __attribute__((weak)) size_t LLVMFuzzerMutate(uint8_t*, size_t size, size_t) { return size; }

namespace {

// libFuzzer hands every input, the empty one too, a valid pointer; so does the replay, since targets
// pass it on to memcpy and fwrite, where a null pointer is undefined even for no bytes.
const uint8_t* data_of(const std::vector<char>& bytes) {
  static const uint8_t none = 0;
  return bytes.empty() ? &none : reinterpret_cast<const uint8_t*>(bytes.data());
}

int replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
    return 1;
  }
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  LLVMFuzzerTestOneInput(data_of(bytes), bytes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  LLVMFuzzerTestOneInput(data_of({}), 0);
  int failures = 0;
  std::size_t inputs = 1;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg = argv[i];
    if (std::filesystem::is_directory(arg)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& f : files) {
        failures += replay(f);
        ++inputs;
      }
    } else if (std::filesystem::exists(arg)) {
      failures += replay(arg);
      ++inputs;
    }
  }
  std::printf("replay: %zu inputs\n", inputs);
  return failures == 0 ? 0 : 1;
}
