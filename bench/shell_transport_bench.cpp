// Round trip of a trivial call through the real loopback transport (HTTP keep-alive, session cookie and
// origin checks, router), next to a bare TCP echo on loopback as the floor the transport is measured against.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "shell/server.h"

namespace {

using namespace lurafe::shell;

class Null : public IpcHandler {
 public:
  // Replies with a null result and does nothing else, so the measured time is the transport and
  // router path rather than handler work.
  bool handle(IpcRequest, Responder responder) override { return responder.send(IpcReply::null()), true; }
};

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  // TCP_NODELAY keeps a small request from being held back by Nagle's algorithm while an earlier
  // segment waits for its acknowledgement.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return fd;
}

// Reads one response with a Content-Length body.
bool read_response(int fd, std::string& buf) {
  for (;;) {
    auto head_end = buf.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      auto cl = buf.find("Content-Length: ");
      // The test cl < head_end accepts only a Content-Length inside this response's header. A
      // missing header gives npos, which fails the test, so the body length is 0. The number is
      // read from the 16 bytes after the match, the length of "Content-Length: ".
      std::size_t len = cl < head_end ? std::stoul(buf.substr(cl + 16)) : 0;
      // Example: the header ends at 100 and Content-Length is 27, so the response is complete at
      // 104 + 27 = 131 bytes. Those bytes are erased, and any bytes of a following response stay
      // in buf for the next call.
      if (buf.size() >= head_end + 4 + len) {
        buf.erase(0, head_end + 4 + len);
        return true;
      }
    }
    char tmp[4096];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    // A result of 0 means the peer closed and a negative one a receive error; both end the read
    // with false.
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
  }
}

void BM_TransportRoundTrip(benchmark::State& state) {
  Null handler;
  IpcRouter router;
  router.set_handler(&handler);
  ServerOptions so;
  so.router = &router;
  auto server = *UiServer::start(so);
  int fd = connect_loopback(server->port());
  const std::string body = R"({"label":"bench","detail":"round trip"})";
  const std::string request = fmt::format(
      "POST /ipc/report_timing HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\nCookie: lurafe_session={}\r\n"
      "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
      server->port(), server->origin(), server->token(), body.size(), body);
  std::string buf;
  // Each iteration sends one request and reads one full response over the same keep-alive
  // connection, so connecting stays outside the timing. buf carries leftover bytes from one
  // iteration to the next.
  for (auto _ : state) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (!read_response(fd, buf)) {
      state.SkipWithError("connection lost");
      break;
    }
  }
  ::close(fd);
  server->stop();
}
// Real time, so time spent waiting on the socket counts, not only the calling thread's CPU time.
BENCHMARK(BM_TransportRoundTrip)->UseRealTime();

// The reference: one request-sized message to a plain echo thread and back.
void BM_LoopbackEchoReference(benchmark::State& state) {
  // The address is zero apart from family and loopback, so bind gets port 0 and the kernel picks a
  // free port, which getsockname reads back.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 1);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  // The echo thread serves a single connection and sends back each chunk it receives until recv
  // reports close or error.
  std::thread echo([listener] {
    int c = ::accept(listener, nullptr, nullptr);
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      ::send(c, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    }
    ::close(c);
  });
  int fd = connect_loopback(ntohs(a.sin_port));
  std::string msg(300, 'x');
  char buf[4096];
  for (auto _ : state) {
    ::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
    std::size_t got = 0;
    // TCP may deliver the 300 echoed bytes in several pieces, so reading continues until all of
    // them have arrived.
    while (got < msg.size()) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  // The client socket is closed first; that ends the echo thread's recv loop, and without it join
  // would wait forever.
  echo.join();
  ::close(listener);
}
BENCHMARK(BM_LoopbackEchoReference)->UseRealTime();

}  // namespace
