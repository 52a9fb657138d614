// The one alternative of a variant that a caller knows it holds; any other is a programming error.
#pragma once

#include <variant>

#include "base/panic.h"

namespace lurafe {

template <class T, class V>
const T& get_or_panic(const V& v, const char* what) {
  if (const auto* p = std::get_if<T>(&v)) return *p;
  panic(what);
}

}  // namespace lurafe
