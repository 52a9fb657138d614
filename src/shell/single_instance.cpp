/*
 * Lets only one instance run per user through an AF_UNIX socket. `acquire` takes an exclusive file
 * lock, then tries to connect. If a same-user instance answers "ok\n" to "focus\n", the caller
 * becomes Secondary. Otherwise it removes any stale socket file, binds and listens, and becomes
 * Primary. A Primary owns a thread that accepts connections, checks the peer's uid, answers, and
 * then runs the second-launch callback. An eventfd wakes that thread so the destructor can join it
 * and delete the socket file.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "shell/folders.h"
#include "shell/shell_log.h"

namespace lurafe::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRequest = "focus\n";
constexpr std::string_view kAnswer = "ok\n";

// Move-only owner of a file descriptor: it closes on destruction or reset, and -1 means empty.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

Result<sockaddr_un, Error> address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // The path plus its terminating NUL must fit in `sun_path`, so a path exactly as long as the
  // array is rejected too.
  if (s.size() >= sizeof addr.sun_path)
    return unexpected(Error(fmt::format("the instance socket path is too long: {}", s)));
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// SO_PEERCRED reports the uid of the process at the other end of the socket. A failed query counts
// as a different user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

// Bounded read of a short line.
bool read_line(int fd, std::string_view expected, int timeout_ms) {
  std::string got;
  while (got.size() < expected.size()) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[16];
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, expected.size() - got.size()));
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got == expected;
}

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    // MSG_NOSIGNAL makes a peer that has already closed return an error instead of raising
    // SIGPIPE.
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class Instance final : public SingleInstance {
 public:
  Instance(Role role, Fd listener, fs::path path, std::function<void()> cb)
      : role_(role), listener_(std::move(listener)), path_(std::move(path)), cb_(std::move(cb)) {
    // Only a Primary gets the wake eventfd and the serving thread. A Secondary owns nothing, so
    // its destructor leaves the socket file alone.
    if (role_ == Role::Primary) {
      wake_ = Fd(eventfd(0, EFD_CLOEXEC));
      thread_ = std::thread([this] { serve(); });
    }
  }
  // A write to the eventfd makes `serve` return. It is joined before the socket file is removed,
  // so nothing accepts on a file that is gone.
  ~Instance() override {
    if (thread_.joinable()) {
      std::uint64_t one = 1;
      (void)!::write(wake_.get(), &one, sizeof one);
      thread_.join();
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }
  Role role() const override { return role_; }

 private:
  void serve() {
    for (;;) {
      pollfd p[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      // A signal interrupting poll is retried. Any other poll failure ends the serving thread for
      // good.
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The wake descriptor is checked first, so shutdown wins even when a client is also waiting.
      if (p[1].revents != 0) return;
      Fd client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      if (!same_user(client.get())) {
        log::warn(kShellLogTarget, "refused an instance request from another user");
        continue;
      }
      // The answer goes out before the callback runs, so the second launch can finish while the
      // callback is still working.
      if (!read_line(client.get(), kRequest, 2000)) continue;
      write_all(client.get(), kAnswer);
      if (cb_) cb_();
    }
  }

  Role role_;
  Fd listener_;
  fs::path path_;
  std::function<void()> cb_;
  Fd wake_;
  std::thread thread_;
};

// Connects to a running instance; nothing when none listens.
std::optional<Fd> connect_running(const sockaddr_un& addr) {
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
  return fd;
}

}  // namespace

Result<fs::path, Error> instance_socket_path(std::string_view identifier) {
  // When a runtime folder exists, the socket goes straight into it under the identifier's name.
  if (auto run = runtime_folder()) return *run / fmt::format("{}.sock", identifier);
  fs::path dir = fs::temp_directory_path() / fmt::format("{}-{}", identifier, getuid());
  // EEXIST is accepted because an earlier run may have made the folder. The ownership and mode
  // check below decides whether it can be used.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(os_error("could not create " + dir.string(), errno));
  struct stat st {};
  // lstat does not follow symbolic links, so a link planted at this path fails the S_ISDIR test.
  if (lstat(dir.c_str(), &st) != 0) return unexpected(os_error("could not inspect " + dir.string(), errno));
  // Someone else's folder, a link, or one others may write into: not ours to trust.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
    return unexpected(Error(fmt::format("{} does not belong to this user alone", dir.string())));
  return dir / "instance.sock";
}

Result<std::unique_ptr<SingleInstance>, Error> SingleInstance::acquire(const fs::path& socket_path,
                                                                       std::function<void()> on_second_launch) {
  auto addr = LURAFE_TRY(address_of(socket_path));
  // Two launches at the same moment: the lock decides which one listens.
  fs::path lock_path = socket_path;
  lock_path += ".lock";
  // The lock file is never deleted. The lock is released when `lock` closes at the end of this
  // function, after `listen`, so a launch that was waiting on it finds a listener.
  Fd lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return unexpected(os_error("could not open " + lock_path.string(), errno));
  // LOCK_EX blocks until any other launch holding the lock returns from `acquire`.
  if (flock(lock.get(), LOCK_EX) != 0) return unexpected(os_error("could not lock " + lock_path.string(), errno));

  if (auto running = connect_running(addr)) {
    if (!same_user(running->get()))
      return unexpected(Error(fmt::format("the instance socket {} belongs to another user", socket_path.string())));
    // The running instance has 5 s to answer. If its serving thread is gone or stuck, this launch
    // fails instead of becoming a second Primary.
    if (write_all(running->get(), kRequest) && read_line(running->get(), kAnswer, 5000))
      return std::unique_ptr<SingleInstance>(new Instance(Role::Secondary, Fd(), socket_path, {}));
    return unexpected(Error("the running instance did not answer"));
  }
  // Nobody listens: a socket file left over from a crash is stale.
  ::unlink(socket_path.c_str());
  Fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return unexpected(os_error("could not create the instance socket", errno));
  // umask 077 makes the socket file owner-only from the moment bind creates it. The umask is
  // process-wide, so it is restored at once.
  mode_t old = umask(077);
  int rc = bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  umask(old);
  if (rc != 0) return unexpected(os_error("could not bind " + socket_path.string(), errno));
  if (listen(listener.get(), 8) != 0) return unexpected(os_error("could not listen on " + socket_path.string(), errno));
  return std::unique_ptr<SingleInstance>(
      new Instance(Role::Primary, std::move(listener), socket_path, std::move(on_second_launch)));
}

}  // namespace lurafe::shell
