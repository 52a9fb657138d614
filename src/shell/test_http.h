// A minimal blocking HTTP/1.1 client for the shell's tests: sends a request exactly as written.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace lurafe::shell::test_http {

struct RawResponse {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  std::string header(const std::string& name) const {
    std::string lower_head;
    for (char c : head) lower_head.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    std::string key = "\r\n";
    for (char c : name) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    key += ":";
    auto p = lower_head.find(key);
    if (p == std::string::npos) return {};
    p += key.size();
    auto e = head.find("\r\n", p);
    std::string v = head.substr(p, e - p);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    return v;
  }
};

// Sends `request` (which should ask for "Connection: close") and reads until the server closes.
inline RawResponse raw_http(std::uint16_t port, const std::string& request) {
  RawResponse r;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return r;
  }
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // Nothing more follows: a server that refuses the request need not wait for more.
  if (!request.starts_with("GET /ws ")) ::shutdown(fd, SHUT_WR);
  std::string all;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
    // An upgrade answer keeps the connection open: stop after its head.
    if (all.starts_with("HTTP/1.1 101") && all.find("\r\n\r\n") != std::string::npos) break;
  }
  ::close(fd);
  auto split = all.find("\r\n\r\n");
  r.head = all.substr(0, split);
  if (split != std::string::npos) r.body = all.substr(split + 4);
  if (r.head.size() > 12) r.status = std::stoi(r.head.substr(9, 3));
  return r;
}

// A connected loopback socket, or -1.
inline int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads what the server sends until it closes or `timeout` passes; the status of its answer, 0 for none.
inline int read_status(int fd, std::chrono::milliseconds timeout) {
  std::string all;
  char buf[4096];
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  return all.size() > 12 && all.starts_with("HTTP/1.1 ") ? std::stoi(all.substr(9, 3)) : 0;
}

// Sends `head`, then up to `body_bytes` zero bytes, and stops sending as soon as the server answers.
struct Upload {
  int status = 0;
  std::size_t body_sent = 0;
};
inline Upload upload(std::uint16_t port, const std::string& head, std::size_t body_bytes) {
  Upload u;
  int fd = connect_loopback(port);
  if (fd < 0) return u;
  static const std::string chunk(std::size_t{1} << 20, '\0');
  std::size_t head_sent = 0;
  for (;;) {
    pollfd p{fd, POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, 10'000) <= 0) break;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) break;  // the answer (or the end) came
    const bool in_head = head_sent < head.size();
    if (!in_head && u.body_sent >= body_bytes) {
      ::shutdown(fd, SHUT_WR);
      break;
    }
    ssize_t n = in_head ? ::send(fd, head.data() + head_sent, head.size() - head_sent, MSG_NOSIGNAL | MSG_DONTWAIT)
                        : ::send(fd, chunk.data(), std::min(chunk.size(), body_bytes - u.body_sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) break;
    (in_head ? head_sent : u.body_sent) += static_cast<std::size_t>(n);
  }
  u.status = read_status(fd, std::chrono::seconds(10));
  ::close(fd);
  return u;
}

// Seconds until the server closes `fd`, sending one byte of `trickle` (when given) between waits of
// `step`; nothing when it is still open after `limit`.
inline std::optional<double> seconds_until_closed(int fd, std::string_view trickle, std::chrono::milliseconds step,
                                                  std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  std::size_t next = 0;
  char buf[4096];
  while (std::chrono::steady_clock::now() - start < limit) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(step.count())) > 0) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      continue;  // an answer; the close follows
    }
    if (next < trickle.size()) {
      if (::send(fd, trickle.data() + next, 1, MSG_NOSIGNAL) < 0)
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ++next;
    }
  }
  return std::nullopt;
}

}  // namespace lurafe::shell::test_http
