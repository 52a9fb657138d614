// The event filter: directives "target=level" (a bare level sets the default, a bare target enables all
// its levels), parsed leniently from LURAFE_LOG.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace lurafe::log {

class Filter {
 public:
  struct Directive {
    std::string target;           // empty: every target
    std::optional<Level> level;   // nullopt: off
  };

  // Info and above for every target, the detector runtime's wrapper at warnings.
  Filter();

  // Parses comma-separated directives. A directive that does not parse is skipped and reported through
  // `warn` as "ignoring `<directive>`: <error>". Without any directive the default (info) applies. The
  // wrapper's limit is always added last and replaces what the text said for that target.
  static Filter parse(std::string_view text, const std::function<void(std::string_view)>& warn);
  // The same from the LURAFE_LOG environment variable, warnings on stderr.
  static Filter from_env();

  bool enabled(Level level, std::string_view target) const noexcept;
  // The most verbose level any directive admits (nullopt when everything is off).
  std::optional<Level> max_level() const noexcept { return max_level_; }
  const std::vector<Directive>& directives() const noexcept { return directives_; }

 private:
  void add(Directive d);
  std::vector<Directive> directives_;  // most specific (longest target) first
  std::optional<Level> max_level_;
};

// True when `target` is `prefix` or lies below it in the module path ("a" matches "a" and "a::b").
bool target_matches(std::string_view prefix, std::string_view target) noexcept;

}  // namespace lurafe::log
