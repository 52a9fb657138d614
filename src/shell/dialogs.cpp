/*
 * Runs a file-selection program (zenity) as a child process and turns its exit status and output
 * into dialog results. The child's stdin is /dev/null, and its stdout and stderr are captured
 * through pipes. Status 0 means a choice and 1 means cancel, returned as an empty optional; any
 * other status, or death by a signal, becomes an error carrying the child's stderr. Builder
 * functions turn requests into --file-selection options, and filters into case-insensitive globs.
 * With several files, split_paths cuts the output at the same separator passed on the command
 * line.
 */
#include "shell/dialogs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>

#include <fmt/format.h>

extern char** environ;

namespace lurafe::shell {
namespace fs = std::filesystem;

namespace {

// Paths may hold newlines; this separator cannot be typed into a file name by accident.
constexpr std::string_view kSeparator = "\x1e";

// "*.[pP][nN][gG]": GTK's patterns are case-sensitive, the filters are not.
std::string any_case_pattern(std::string_view ext) {
  // Example: "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]"; characters that are not letters are copied
  // as they are.
  std::string p = "*.";
  for (char c : ext) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      p += '[';
      p += static_cast<char>(std::tolower(u));
      p += static_cast<char>(std::toupper(u));
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}

struct Output {
  // Stays -1 when the child did not exit normally, for example when killed by a signal.
  int status = -1;
  std::string out;
  std::string err;
};

Result<Output, Error> run(const std::string& program, const std::vector<std::string>& args) {
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the original pipe ends out of the child; only its dup'ed fds 1 and 2 hold the
  // write ends, so reading sees end of file when the child exits.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return unexpected(os_error("cannot start the dialog", errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return unexpected(os_error("cannot start the dialog", e));
  }
  std::vector<char*> argv;
  // posix_spawnp takes char* arguments; the strings outlive the call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // posix_spawnp returns its error number itself instead of setting errno.
    return unexpected(os_error(fmt::format("cannot start {}", program), rc));
  }
  Output o;
  // stderr is small; read stdout to its end first, then stderr (zenity writes little to either).
  auto drain = [](int fd, std::string& into) {
    char buf[4096];
    while (true) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      into.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
  };
  drain(out_pipe[0], o.out);
  drain(err_pipe[0], o.err);
  int status = 0;
  // Retried on EINTR, so the child is always reaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

std::optional<Error> failure(const std::string& program, const Output& o) {
  // Exit statuses 0 and 1 are the dialog's normal outcomes, and the callers tell them apart.
  if (o.status == 0 || o.status == 1) return std::nullopt;
  std::string words = o.err;
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r')) words.pop_back();
  // Trailing line ends are trimmed; empty stderr becomes, for example, "exit status 5".
  if (words.empty()) words = fmt::format("exit status {}", o.status);
  return Error(fmt::format("the {} dialog failed", program), Error(words));
}

std::vector<fs::path> split_paths(std::string out) {
  // Drops the one newline after the output. Example: "/a<sep>/b\n" gives {"/a", "/b"}; empty
  // parts, as after a trailing separator, are skipped, and "" gives no paths.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  std::vector<fs::path> paths;
  std::size_t start = 0;
  while (start <= out.size()) {
    const std::size_t end = out.find(kSeparator, start);
    const std::string part = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty()) paths.emplace_back(part);
    if (end == std::string::npos) break;
    start = end + kSeparator.size();
  }
  return paths;
}

class ZenityDialogs final : public FileDialogs {
 public:
  explicit ZenityDialogs(std::string program) : program_(std::move(program)) {}

  Result<std::optional<std::vector<fs::path>>, Error> pick_files(const FileRequest& request) override {
    auto o = run(program_, zenity_file_arguments(request));
    if (!o) return unexpected(std::move(o).error());
    if (auto e = failure(program_, *o)) return unexpected(std::move(*e));
    // Cancel: an empty optional, not an error.
    if (o->status == 1) return std::optional<std::vector<fs::path>>();
    std::vector<fs::path> paths = split_paths(o->out);
    // Output with no path reads as a cancel too.
    if (paths.empty()) return std::optional<std::vector<fs::path>>();
    return std::optional<std::vector<fs::path>>(std::move(paths));
  }

  Result<std::optional<fs::path>, Error> pick_folder() override {
    auto o = run(program_, zenity_folder_arguments());
    if (!o) return unexpected(std::move(o).error());
    if (auto e = failure(program_, *o)) return unexpected(std::move(*e));
    if (o->status == 1) return std::optional<fs::path>();
    std::vector<fs::path> paths = split_paths(o->out);
    if (paths.empty()) return std::optional<fs::path>();
    // Only the first path is kept.
    return std::optional<fs::path>(paths.front());
  }

  Result<std::optional<fs::path>, Error> save_file(const SaveRequest& request) override {
    auto o = run(program_, zenity_save_arguments(request));
    if (!o) return unexpected(std::move(o).error());
    if (auto e = failure(program_, *o)) return unexpected(std::move(*e));
    if (o->status == 1) return std::optional<fs::path>();
    std::vector<fs::path> paths = split_paths(o->out);
    if (paths.empty()) return std::optional<fs::path>();
    return std::optional<fs::path>(paths.front());
  }

 private:
  std::string program_;
};

}  // namespace

std::vector<FileFilter> import_filters() {
  return {FileFilter{"Images, archives, and PDF", {"png", "jpg", "jpeg", "webp", "cbz", "zip", "rar", "pdf"}}};
}

std::vector<FileFilter> script_filters() { return {FileFilter{"Script", {"txt"}}}; }

std::vector<std::string> zenity_file_arguments(const FileRequest& request) {
  std::vector<std::string> args = {"--file-selection", "--modal"};
  if (request.multiple) {
    args.push_back("--multiple");
    // The separator is passed only with --multiple, since a single path needs no splitting.
    args.push_back("--separator=" + std::string(kSeparator));
  }
  for (const FileFilter& f : request.filters) {
    // Example spec: "Script | *.[tT][xX][tT]".
    std::string spec = f.name + " |";
    for (const auto& ext : f.extensions) spec += " " + any_case_pattern(ext);
    args.push_back("--file-filter=" + spec);
  }
  return args;
}

std::vector<std::string> zenity_folder_arguments() { return {"--file-selection", "--modal", "--directory"}; }

std::vector<std::string> zenity_save_arguments(const SaveRequest& request) {
  // --confirm-overwrite makes the dialog ask before an existing file is chosen; one filter is
  // built from the request's extension.
  return {"--file-selection",
          "--modal",
          "--save",
          "--confirm-overwrite",
          "--filename=" + request.suggested_name,
          "--file-filter=" + request.filter_name + " | " + any_case_pattern(request.extension)};
}

std::unique_ptr<FileDialogs> zenity_dialogs(std::string program) {
  return std::make_unique<ZenityDialogs>(std::move(program));
}

}  // namespace lurafe::shell
