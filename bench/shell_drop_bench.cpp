// Staging a dropped 300 MB archive through the loopback server (the file read and sent by a client, the
// body streamed into the drop folder), beside `cp` copying the same file on the same disk. `cp` pays its
// process start, measured alone with a tiny file and reported as ratio_net.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "shell/drop_staging.h"
#include "shell/server.h"

namespace {

namespace fs = std::filesystem;
using namespace lurafe::shell;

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

double seconds(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_StageDropVsCp(benchmark::State& state) {
  const fs::path dir = work_dir();
  const fs::path source = dir / "volume.cbz";
  DropStaging staging(dir / "drops");
  ServerOptions so;
  so.drops = &staging;
  auto server = *UiServer::start(so);
  const std::string copy = fmt::format("cp '{}' '{}'", source.string(), (dir / "copy.cbz").string());
  const std::string start = fmt::format("cp '{}' '{}'", (dir / "tiny").string(), (dir / "tiny2").string());
  double ours = 0, theirs = 0, startup = 0;
  for (auto _ : state) {
    auto drop = staging.begin();
    if (!drop) {
      state.SkipWithError("no drop");
      break;
    }
    const std::string head = fmt::format(
        "PUT /__lurafe/drop/{}/volume.cbz HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n"
        "Cookie: lurafe_session={}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
        *drop, server->port(), server->origin(), server->token(), kBytes);
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = upload(server->port(), head, source);
    const auto t1 = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError("upload failed");
      break;
    }
    ours += std::chrono::duration<double>(t1 - t0).count();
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
  state.counters["cp_MiB_s"] = mib / (theirs / n);
  state.counters["ratio"] = ours / theirs;
  state.counters["ratio_net"] = ours / std::max(theirs - startup, 1e-9);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_StageDropVsCp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
