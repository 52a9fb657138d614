#include "app/state.h"

#include <system_error>

#include <fmt/format.h>

#include "shell/folders.h"

namespace lurafe::app {

Result<ProjectLibrary, Error> ProjectLibrary::make_root_in(const Result<std::filesystem::path, Error>& documents) {
  if (!documents) return unexpected(Error("the Documents directory is unavailable"));
  std::filesystem::path root = *documents / "Lurafe";
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return unexpected(Error(fmt::format("failed to create {}", root.string()), Error(ec.message())));
  return ProjectLibrary{std::move(root)};
}

Result<ProjectLibrary, Error> ProjectLibrary::make_root() { return make_root_in(shell::documents_folder()); }

}  // namespace lurafe::app
