// The loopback HTTP + WebSocket server between the page and the core. Every request must carry the
// per-launch session cookie, name our own host and, where the browser sends one, our own origin. It
// serves the embedded interface, the calls (POST /ipc/<command>) and one WebSocket (/ws) that carries
// the channel messages. No CORS: a foreign page can neither read nor send anything.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "shell/ipc.h"

namespace lurafe::shell {

class DropStaging;

struct ServerOptions {
  const AssetTable* assets = nullptr;
  // Where files dropped on the page are staged (kDropPath); none refuses those requests.
  DropStaging* drops = nullptr;
  const IpcRouter* router = nullptr;
  // 0: a random free port.
  std::uint16_t port = 0;
  int threads = 2;
  // Largest request header; a larger one is answered 431.
  std::size_t max_header_bytes = std::size_t{32} << 10;
  // Largest body of a call with a JSON argument object; a larger one is answered 413 before it is read.
  std::size_t max_call_body_bytes = std::size_t{64} << 20;
  // Largest body of a call that sends raw bytes (application/octet-stream).
  std::size_t max_bytes_body_bytes = std::size_t{512} << 20;
  // Largest body of any other request (the interface's files and the entry take none).
  std::size_t max_other_body_bytes = std::size_t{64} << 10;
  // A request's header must arrive within this time of the connection opening or of its first byte.
  std::chrono::milliseconds header_timeout{std::chrono::seconds(5)};
  // Header and body together, from the header's first byte.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(120)};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(30)};
  // Open connections at most (the page's socket not counted); beyond it the connection idle the
  // longest is closed to make room.
  std::size_t max_connections = 256;
  // How long a one-time entry code stays valid.
  std::chrono::seconds entry_code_lifetime{60};
};

// Name of the session cookie.
inline constexpr std::string_view kSessionCookie = "lurafe_session";
// Path that exchanges a one-time entry code for the session cookie.
inline constexpr std::string_view kEntryPath = "/__lurafe/enter";
// Staging of dropped files: POST kDropPath → {"drop":n}; PUT kDropPath/<n>/<relative path> with the
// file's bytes; POST kDropPath/<n>/done → {"paths":[…]}, the staged top-level entries.
inline constexpr std::string_view kDropPath = "/__lurafe/drop";

class UiServer : public ChannelHub {
 public:
  // Binds 127.0.0.1 and starts serving on threads of its own.
  static Result<std::shared_ptr<UiServer>, Error> start(ServerOptions options);
  ~UiServer() override;

  virtual std::uint16_t port() const = 0;
  // "http://127.0.0.1:<port>"
  virtual std::string origin() const = 0;
  // The session cookie's value: 256 random bits in hex. Never put it on a command line.
  virtual const std::string& token() const = 0;
  // A new one-time code; the address `origin() + kEntryPath + "?code=" + code` sets the cookie once.
  virtual std::string issue_entry_code() = 0;
  // Called (on a server thread) when the page's WebSocket connects or goes away.
  virtual void on_page_connection(std::function<void(bool connected)> callback) = 0;
  virtual void stop() = 0;

 protected:
  UiServer() = default;
};

// The policy every HTML document is served with; `script_hashes` are "sha256-<base64>" sources of the
// document's inline scripts.
std::string content_security_policy(const std::vector<std::string>& script_hashes);
// "sha256-<base64>" sources of every inline <script> of an HTML document.
std::vector<std::string> inline_script_hashes(std::string_view html);

}  // namespace lurafe::shell
