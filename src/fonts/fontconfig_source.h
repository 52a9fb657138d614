// The computer's installed fonts through fontconfig (its configuration as FONTCONFIG_FILE and the
// usual files select it).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fonts/installed.h"

namespace lurafe::fonts {

class FontconfigSource final : public SystemFontSource {
 public:
  // Lists the fonts once; a fontconfig that cannot be loaded gives an empty collection.
  FontconfigSource();

  std::vector<std::string> family_names() override;
  std::optional<std::vector<SystemFace>> find_family(std::string_view name) override;
  // Files are read whole, once each.
  FileBytes open_file(const std::string& path) override;

 private:
  std::map<std::string, std::vector<SystemFace>, std::less<>> families_;
  std::mutex files_mutex_;
  std::map<std::string, FileBytes> files_;
};

}  // namespace lurafe::fonts
