// Helpers shared by the storage tests: scratch folders, running a command, reading files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace lurafe::storage::testing {

using lurafe::test::read_all;
using lurafe::test::run;
using lurafe::test::TempDir;
using lurafe::test::write_all;

inline bool has_temp_files(const std::filesystem::path& dir) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().rfind(".tmp", 0) == 0) return true;
  }
  return false;
}

}  // namespace lurafe::storage::testing
