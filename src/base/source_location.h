// Call-site location. std::source_location is not usable with clang 14 over libstdc++ 12 (the fuzz and
// wasm builds), so we take the compiler built-ins that both compilers have.
#pragma once

namespace lurafe {

struct SourceLocation {
  const char* file = "";
  unsigned line = 0;

  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) noexcept {
    return SourceLocation{file, line};
  }
};

}  // namespace lurafe
