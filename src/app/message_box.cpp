/*
 * Writes fatal error messages to standard error and, when a display variable is set, also to a
 * zenity dialog that runs as a child process and is waited for. Both private backends write
 * "<title>\n<text>\n" to standard error first. StderrAndFileBox then hands the same pair to
 * FileRecordingMessageBox, which appends it to a file with a NUL after each record.
 * default_message_box chooses the backend from the environment.
 */
#include "app/message_box.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

extern char** environ;

namespace lurafe::app {
namespace {

// write may take only part of the data, so the loop resends the rest; EINTR retries, and any other
// error silently drops what is left.
void write_fd(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A variable that is set but empty counts as unset.
bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

// argv points into the strings of args, so args must stay alive until the spawn returns. A failed
// spawn shows no dialog, and the wait blocks until the reader closes it.
void run_zenity(std::string_view title, std::string_view text) {
  std::vector<std::string> args = zenity_error_arguments(title, text);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "zenity", nullptr, nullptr, argv.data(), environ) != 0) return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

class ConsoleAndDialogBox : public MessageBox {
 public:
  void show_error(std::string_view title, std::string_view text) override {
    std::string out;
    out.append(title).append("\n").append(text).append("\n");
    write_fd(STDERR_FILENO, out);
    if (has_display()) run_zenity(title, text);
  }
};

class StderrAndFileBox : public MessageBox {
 public:
  explicit StderrAndFileBox(std::string path) : file_(std::move(path)) {}
  void show_error(std::string_view title, std::string_view text) override {
    std::string out;
    out.append(title).append("\n").append(text).append("\n");
    write_fd(STDERR_FILENO, out);
    file_.show_error(title, text);
  }

 private:
  FileRecordingMessageBox file_;
};

}  // namespace

std::vector<std::string> zenity_error_arguments(std::string_view title, std::string_view text) {
  return {"zenity", "--error", "--no-markup", "--title=" + std::string(title), "--text=" + std::string(text)};
}

void FileRecordingMessageBox::show_error(std::string_view title, std::string_view text) {
  // O_APPEND keeps records from repeated calls in order, and O_CLOEXEC keeps the descriptor out of
  // spawned children; if open fails, nothing is recorded.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string out;
  out.append(title).append("\n").append(text).append("\n");
  // The NUL ends each record, so a reader can split records even when the text holds newlines.
  out.push_back('\0');
  write_fd(fd, out);
  ::close(fd);
}

std::unique_ptr<MessageBox> default_message_box() {
#ifdef LURAFE_TEST_HOOKS
  if (const char* path = std::getenv("LURAFE_TEST_DIALOG_LOG"); path != nullptr && *path != '\0') {
    return std::make_unique<StderrAndFileBox>(path);
  }
#endif
  return std::make_unique<ConsoleAndDialogBox>();
}

}  // namespace lurafe::app
