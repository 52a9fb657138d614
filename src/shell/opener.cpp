/*
 * Starts external programs for the opener. spawn_detached launches a command without waiting, and
 * Opener checks what it is asked to open before handing it to xdg-open through its Spawn function.
 * open_url admits http(s) addresses with something after "://" and mailto addresses with something
 * after the colon, free of control characters and spaces. reveal resolves the path and admits it
 * when it lies under a root, resolved at that call, or is an exact entry of WrittenFiles, whose
 * mutex-guarded set holds resolved files and folders.
 */
#include "shell/opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace lurafe::shell {
namespace {

namespace fs = std::filesystem;

// Compares component by component, so "/data/libraryx" is not inside "/data/library". A root with
// more components than the path fails at path.end().
bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // trailing "/"
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

Result<void, Error> spawn_detached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child reads stdin from /dev/null and keeps only descriptors 0 to 2 of the parent, so
  // stdout and stderr stay shared.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  // posix_spawnp looks argv[0] up on PATH and reports failure through its return value, not errno.
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return unexpected(os_error(fmt::format("could not start {}", argv[0]), rc));
  // A detached thread waits for the child so it does not linger as a zombie; waitpid is retried
  // whenever a signal interrupts it.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

void WrittenFiles::add(const fs::path& file) {
  std::error_code ec;
  fs::path real = fs::canonical(file, ec);
  // Only an existing regular file is kept, by its canonical path; a folder or a missing path is
  // ignored without error.
  if (ec || !fs::is_regular_file(real, ec)) return;
  std::lock_guard lock(mu_);
  files_.insert(std::move(real));
}

void WrittenFiles::add_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path real = fs::canonical(folder, ec);
  // Only an existing folder is kept, and exactly that resolved path is stored, so paths inside it
  // do not match contains().
  if (ec || !fs::is_directory(real, ec)) return;
  std::lock_guard lock(mu_);
  files_.insert(std::move(real));
}

bool WrittenFiles::contains(const fs::path& resolved) const {
  std::lock_guard lock(mu_);
  return files_.contains(resolved);
}

WrittenFiles& WrittenFiles::process() {
  static WrittenFiles files;
  return files;
}

Opener::Opener(std::vector<fs::path> roots, Spawn spawn, const WrittenFiles* written)
    : roots_(std::move(roots)), spawn_(std::move(spawn)), written_(written) {
  // An empty Spawn means the real spawn_detached.
  if (!spawn_) spawn_ = spawn_detached;
}

Result<void, Error> Opener::open_url(std::string_view url) const {
  auto colon = url.find(':');
  std::string scheme(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool web = (scheme == "http" || scheme == "https") && url.substr(colon).starts_with("://") &&
             url.size() > colon + 3;
  // A mail address goes to the mail program the same way (xdg-open hands it on).
  web = web || (scheme == "mailto" && url.size() > colon + 1);
  // Control characters and spaces have no place in an address handed to another program.
  bool clean = url.find_first_of(std::string_view("\0\t\n\r \x7f", 6)) == std::string_view::npos;
  // Besides the listed characters, every byte below 0x20 is refused; bytes of 0x80 and above pass.
  for (unsigned char c : url) clean = clean && c >= 0x20;
  if (!web || !clean) return unexpected(Error(fmt::format("not a web address: {}", url)));
  return spawn_({"xdg-open", std::string(url)});
}

Result<void, Error> Opener::reveal(const fs::path& path) const {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  // A path that does not exist fails here, before any root is checked.
  if (ec) return unexpected(Error(fmt::format("cannot show {}: {}", path.string(), ec.message())));
  bool allowed = false;
  // The roots are resolved now, not at start: the library folder may be made after the application
  // started (its first project), and its contents must be shown from then on.
  for (const auto& root : roots_) {
    fs::path resolved = fs::canonical(root, ec);
    // A root that cannot be resolved at this call, for example one not made yet, is skipped.
    allowed = allowed || (!ec && inside(real, resolved));
  }
  allowed = allowed || (written_ != nullptr && written_->contains(real));
  if (!allowed) return unexpected(Error(fmt::format("{} is outside the folders that may be shown", path.string())));
  // A file's folder is opened, not the file itself: summary.json in "One Piece" opens "One Piece".
  fs::path folder = fs::is_directory(real, ec) ? real : real.parent_path();
  return spawn_({"xdg-open", folder.string()});
}

}  // namespace lurafe::shell
