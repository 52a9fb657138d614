// Lists the installed font families with their languages, one a line: the whole-process side of the
// installed-font benchmark, timed beside fc-list.
#include <cstdio>

#include "fonts/fontconfig_source.h"
#include "fonts/installed.h"

int main() {
  lurafe::fonts::FontconfigSource source;
  const auto families = lurafe::fonts::list_installed_families(source, lurafe::fonts::FontSet{});
  for (const auto& f : families) {
    std::printf("%s:", f.name.c_str());
    for (const auto& l : f.languages) std::printf(" %s", l.c_str());
    std::printf("\n");
  }
  return 0;
}
