// Staging a dropped 300 MB archive through the loopback server (the file read and sent by a client, the
// body streamed into the drop folder), beside two references on the same disk:
//   - the transport floor: the same client sending the same request to a plain receiver in this process
//     (one thread, blocking reads of 1 MiB from the socket, each written to an O_EXCL file), which skips the
//     header with a search for its end and answers "200" when the body is in; "ratio_floor" is ours / it;
//   - `cp` copying the file, which pays its process start: measured alone with a tiny file and taken off
//     in "ratio_cp_net" ("ratio_cp" keeps it).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "shell/drop_staging.h"
#include "shell/server.h"

namespace {

namespace fs = std::filesystem;
using namespace lurafe::shell;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBytes = std::size_t{300} << 20;

fs::path work_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / fmt::format("lurafe-drop-bench-{}", ::getpid());
    fs::create_directories(d);
    std::vector<char> chunk(std::size_t{1} << 20);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 2654435761u >> 13);
    std::ofstream out(d / "volume.cbz", std::ios::binary);
    for (std::size_t done = 0; done < kBytes; done += chunk.size()) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    std::ofstream(d / "tiny", std::ios::binary) << "x";
    return d;
  }();
  return dir;
}

// One PUT of the file, read in 1 MiB pieces; true on a 200 answer.
bool upload(std::uint16_t port, const std::string& head, const fs::path& file) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return ::close(fd), false;
  bool ok = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
  const int in = ::open(file.c_str(), O_RDONLY);
  std::vector<char> buf(std::size_t{1} << 20);
  for (ssize_t n; ok && (n = ::read(in, buf.data(), buf.size())) > 0;) {
    for (ssize_t sent = 0; ok && sent < n;) {
      const ssize_t m = ::send(fd, buf.data() + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
      ok = m > 0;
      sent += m;
    }
  }
  ::close(in);
  char reply[512];
  const ssize_t got = ok ? ::recv(fd, reply, sizeof reply, 0) : -1;
  ::close(fd);
  return got > 12 && std::string_view(reply, static_cast<std::size_t>(got)).starts_with("HTTP/1.1 200");
}

// The transport floor: accepts one connection on 127.0.0.1, drops the header, writes `body` bytes to
// `out` as they arrive and answers.
class PlainReceiver {
 public:
  PlainReceiver() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 4) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port_ = ntohs(a.sin_port);
  }
  ~PlainReceiver() { ::close(listen_fd_); }
  std::uint16_t port() const { return port_; }

  // Serves one upload on a thread of its own; join the returned thread after the client is done.
  std::thread serve_one(fs::path out, std::size_t body) {
    return std::thread([this, out = std::move(out), body] {
      const int c = ::accept(listen_fd_, nullptr, nullptr);
      const int f = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      std::vector<char> buf(std::size_t{1} << 20);
      std::string head;
      std::size_t left = body;
      bool in_body = false;
      while (left > 0) {
        const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        const char* p = buf.data();
        std::size_t k = static_cast<std::size_t>(n);
        if (!in_body) {
          head.append(p, k);
          const std::size_t end = head.find("\r\n\r\n");
          if (end == std::string::npos) continue;
          in_body = true;
          const std::size_t skip = k - (head.size() - (end + 4));
          p += skip;
          k -= skip;
        }
        k = std::min(k, left);
        if (k > 0 && ::write(f, p, k) != static_cast<ssize_t>(k)) break;
        left -= k;
      }
      ::close(f);
      const std::string_view reply = left == 0 ? "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
                                               : "HTTP/1.1 500 Error\r\nContent-Length: 0\r\n\r\n";
      (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }

 private:
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
};

double seconds(const std::string& cmd) {
  const auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string put_head(std::string_view path, std::uint16_t port, std::string_view origin, std::string_view token) {
  return fmt::format(
      "PUT {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n"
      "Cookie: lurafe_session={}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
      path, port, origin, token, kBytes);
}

void BM_StageDropVsFloorAndCp(benchmark::State& state) {
  const fs::path dir = work_dir();
  const fs::path source = dir / "volume.cbz";
  DropStaging staging(dir / "drops");
  ServerOptions so;
  so.drops = &staging;
  auto server = *UiServer::start(so);
  PlainReceiver plain;
  const std::string copy = fmt::format("cp '{}' '{}'", source.string(), (dir / "copy.cbz").string());
  const std::string start = fmt::format("cp '{}' '{}'", (dir / "tiny").string(), (dir / "tiny2").string());
  double ours = 0, floor = 0, theirs = 0, startup = 0;
  for (auto _ : state) {
    auto drop = staging.begin();
    if (!drop) {
      state.SkipWithError("no drop");
      break;
    }
    const std::string head =
        put_head(fmt::format("/__lurafe/drop/{}/volume.cbz", *drop), server->port(), server->origin(), server->token());
    const auto t0 = Clock::now();
    const bool ok = upload(server->port(), head, source);
    const auto t1 = Clock::now();
    if (!ok || fs::file_size(dir / "drops" / std::to_string(*drop) / "volume.cbz") != kBytes) {
      state.SkipWithError("upload failed");
      break;
    }
    ours += std::chrono::duration<double>(t1 - t0).count();

    fs::remove(dir / "plain.cbz");
    std::thread receiver = plain.serve_one(dir / "plain.cbz", kBytes);
    const auto p0 = Clock::now();
    const bool plain_ok = upload(plain.port(), head, source);
    const auto p1 = Clock::now();
    receiver.join();
    if (!plain_ok) {
      state.SkipWithError("plain upload failed");
      break;
    }
    floor += std::chrono::duration<double>(p1 - p0).count();

    fs::remove(dir / "copy.cbz");
    theirs += seconds(copy);
    startup += seconds(start);
    fs::remove(dir / "tiny2");
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  server->stop();
  const double n = static_cast<double>(state.iterations());
  const double mib = static_cast<double>(kBytes) / (1 << 20);
  state.counters["ours_MiB_s"] = mib / (ours / n);
  state.counters["floor_MiB_s"] = mib / (floor / n);
  state.counters["cp_MiB_s"] = mib / (theirs / n);
  state.counters["ratio_floor"] = ours / floor;
  state.counters["ratio_cp"] = ours / theirs;
  state.counters["ratio_cp_net"] = ours / std::max(theirs - startup, 1e-9);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_StageDropVsFloorAndCp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
