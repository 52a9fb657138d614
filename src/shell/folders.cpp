/*
 * Finds the reader's known folders from XDG environment variables, falling back on paths under
 * $HOME. Every variable goes through absolute_env, which drops unset, empty and relative values.
 * xdg() joins a fallback onto HOME when its variable gives nothing. documents_folder tries
 * $XDG_DOCUMENTS_DIR first, then the XDG_DOCUMENTS_DIR line of user-dirs.dirs in the config
 * folder, then $HOME/Documents. The application-data folders append the caller's identifier to the
 * config or data base, and only a missing HOME makes any of them fail.
 */
#include "shell/folders.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace lurafe::shell {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;  // relative values are ignored, as the XDG rules say
  return p;
}

Result<fs::path, Error> home() {
  if (auto h = absolute_env("HOME")) return *h;
  return unexpected(Error("the home folder is unknown (HOME is not set)"));
}

Result<fs::path, Error> xdg(const char* var, const char* fallback) {
  if (auto p = absolute_env(var)) return *p;
  auto h = home();
  if (!h) return unexpected(std::move(h).error());
  return *h / fallback;
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents".
std::optional<fs::path> user_dirs_documents(const fs::path& config_home, const fs::path& home_dir) {
  // A missing or unreadable file makes the first getline fail, so the result is nullopt.
  std::ifstream in(config_home / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    if (!line.starts_with(kKey)) continue;
    std::string v = line.substr(kKey.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // relative_path drops the "/" left after "$HOME", so "$HOME/Documents" gives
    // home_dir/Documents; joining an absolute "/Documents" would replace home_dir entirely.
    if (v.starts_with("$HOME")) return home_dir / fs::path(v.substr(5)).relative_path();
    // Relative values, or values built on other variables, are skipped and the scan goes on to
    // later lines.
    if (!v.empty() && v.front() == '/') return fs::path(v);
  }
  return std::nullopt;
}

}  // namespace

Result<fs::path, Error> documents_folder() {
  if (auto p = absolute_env("XDG_DOCUMENTS_DIR")) return *p;
  auto h = home();
  if (!h) return unexpected(Error("no Documents folder", std::move(h).error()));
  auto config = xdg("XDG_CONFIG_HOME", ".config");
  if (config) {
    if (auto p = user_dirs_documents(*config, *h)) return *p;
  }
  return *h / "Documents";
}

Result<fs::path, Error> roaming_app_data_folder(std::string_view identifier) {
  auto base = xdg("XDG_CONFIG_HOME", ".config");
  if (!base) return unexpected(Error("no application-data folder", std::move(base).error()));
  return *base / identifier;
}

Result<fs::path, Error> local_app_data_folder(std::string_view identifier) {
  auto base = xdg("XDG_DATA_HOME", ".local/share");
  if (!base) return unexpected(Error("no local application-data folder", std::move(base).error()));
  return *base / identifier;
}

std::optional<fs::path> runtime_folder() { return absolute_env("XDG_RUNTIME_DIR"); }

}  // namespace lurafe::shell
