// One encoded page image as a source reader hands it over, before probing.
#pragma once

#include <string>

#include "base/bytes.h"

namespace lurafe::import {

struct ImportEntry {
  std::string name;
  Bytes bytes;
};

}  // namespace lurafe::import
