// One encoded page image as a source reader hands it over, before probing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

namespace lurafe::import {

struct ImportEntry {
  std::string name;
  Bytes bytes;
};

// The failure of an entry whose bytes start like no image, as probing gives it; the archive readers
// give the same as soon as a member's first bytes are in.
Error unrecognised_image(const std::filesystem::path& source, std::string_view entry, Error cause);

}  // namespace lurafe::import
