/*
 * Runs a DevTools client over two pipes. A reader thread, started in the constructor, polls the
 * browser's pipe and a wake pipe. It splits incoming bytes into NUL-ended messages: answers fill
 * the matching Pending entry and wake waiters on cv_, and events go to on_event_. call() registers
 * a Pending under a fresh id through write_message, then waits on cv_ under mu_ for the answer,
 * the close or the timeout. When the reader ends it sets closed_ and wakes every waiter;
 * on_closed_ runs only if the end was not caused by shutdown().
 */
#include "shell/devtools.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "wire/args.h"

namespace lurafe::shell {

DevToolsPipe::DevToolsPipe(int to_browser, int from_browser, EventHandler on_event, std::function<void()> on_closed)
    : to_browser_(to_browser), from_browser_(from_browser), on_event_(std::move(on_event)),
      on_closed_(std::move(on_closed)) {
  // If this fails both ends stay -1: shutdown() then writes nothing and read_loop polls only the
  // browser's pipe, so stop() returns only once that pipe ends.
  if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  // Started in the body, so every member the loop reads is already initialized.
  reader_ = std::thread([this] { read_loop(); });
}

DevToolsPipe::~DevToolsPipe() {
  // The reader is joined before the descriptors are closed, so it never polls or reads a closed
  // fd.
  stop();
  ::close(to_browser_);
  ::close(from_browser_);
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
}

void DevToolsPipe::shutdown() {
  // The reader never reads this byte back, so the wake end stays readable for any later poll too.
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
}

void DevToolsPipe::stop() {
  shutdown();
  // After one join the thread is no longer joinable, so a second stop() or the destructor after
  // stop() skips the join.
  if (reader_.joinable()) reader_.join();
}

bool DevToolsPipe::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::vector<std::string> DevToolsPipe::take_messages(std::string& buffer) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto nul = buffer.find('\0', start);
    if (nul == std::string::npos) break;
    out.emplace_back(buffer, start, nul - start);
    start = nul + 1;
  }
  // Example: "a\0b\0c" yields {"a", "b"} and leaves "c"; two NULs in a row yield an empty message.
  buffer.erase(0, start);
  return out;
}

std::int64_t DevToolsPipe::write_message(std::string_view method, nlohmann::json params, std::string_view session,
                                         std::shared_ptr<Pending> pending) {
  std::int64_t id;
  {
    std::lock_guard lock(mu_);
    // No id is used once the reader has ended; call() reports this as the browser being gone.
    if (closed_) return -1;
    id = next_id_++;
    // Registered before the write, so an answer that arrives while write() is still running finds
    // its entry.
    if (pending) pending_[id] = pending;
  }
  nlohmann::json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) msg["sessionId"] = session;
  std::string text = msg.dump();
  text.push_back('\0');
  // write_mu_ keeps whole messages from interleaving between threads; mu_ is released first so the
  // reader can deliver answers during a slow write.
  std::lock_guard lock(write_mu_);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(to_browser_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // A failed or zero write drops the entry, so no answer can land in a Pending that nobody waits
    // for.
    if (n <= 0) {
      std::lock_guard lk(mu_);
      pending_.erase(id);
      return -1;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return id;
}

Result<nlohmann::json, Error> DevToolsPipe::call(std::string_view method, nlohmann::json params,
                                                 std::string_view session, std::chrono::milliseconds timeout) {
  auto pending = std::make_shared<Pending>();
  std::int64_t id = write_message(method, std::move(params), session, pending);
  if (id < 0) return unexpected(Error(fmt::format("{}: the browser is gone", method)));
  std::unique_lock lock(mu_);
  // On timeout the entry is erased, so a late answer is dropped in handle().
  if (!cv_.wait_for(lock, timeout, [&] { return pending->done || closed_; })) {
    pending_.erase(id);
    return unexpected(Error(fmt::format("{}: the browser did not answer", method)));
  }
  // Woken by the close rather than by an answer.
  if (!pending->done) return unexpected(Error(fmt::format("{}: the browser is gone", method)));
  auto& reply = pending->reply;
  // An "error" that is not an object, or whose message is not a string, reads as "unknown error".
  if (auto error = reply.find("error"); error != reply.end()) {
    std::string message = "unknown error";
    if (error->is_object()) {
      if (auto m = error->find("message"); m != error->end() && m->is_string()) message = m->get<std::string>();
    }
    return unexpected(Error(fmt::format("{}: {}", method, message)));
  }
  auto result = reply.find("result");
  // An answer without "result" gives an empty object.
  return result != reply.end() ? *result : nlohmann::json::object();
}

void DevToolsPipe::send(std::string_view method, nlohmann::json params, std::string_view session) {
  // Without a Pending, handle() finds no entry for the answer and drops it.
  write_message(method, std::move(params), session, nullptr);
}

std::optional<DevToolsPipe::Message> DevToolsPipe::parse_message(std::string_view text) {
  auto parsed = wire::parse_arguments(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  nlohmann::json& msg = *parsed;
  Message out;
  // An "id" makes this an answer even if "method" is present too.
  if (auto id = msg.find("id"); id != msg.end()) {
    if (!id->is_number_integer()) return std::nullopt;
    out.id = id->get<std::int64_t>();
    out.body = std::move(msg);
    return out;
  }
  auto method = msg.find("method");
  if (method == msg.end() || !method->is_string()) return std::nullopt;
  out.method = method->get<std::string>();
  // A sessionId that is not a string leaves the session empty.
  if (auto s = msg.find("sessionId"); s != msg.end() && s->is_string()) out.session = s->get<std::string>();
  auto params = msg.find("params");
  // Handlers read fields of it: anything but an object reads as no parameters.
  out.params = params != msg.end() && params->is_object() ? std::move(*params) : nlohmann::json::object();
  return out;
}

void DevToolsPipe::handle(const std::string& text) {
  auto msg = parse_message(text);
  if (!msg) return;
  if (msg->id) {
    std::lock_guard lock(mu_);
    auto it = pending_.find(*msg->id);
    // Answers to send(), to timed-out calls or to unknown ids end here.
    if (it == pending_.end()) return;
    it->second->reply = std::move(msg->body);
    it->second->done = true;
    pending_.erase(it);
    // notify_all, because several call()s may wait on cv_ for different ids.
    cv_.notify_all();
    return;
  }
  // Runs without mu_ held, so the handler can send(), which takes mu_.
  if (on_event_) on_event_(msg->method, msg->params, msg->session);
}

void DevToolsPipe::read_loop() {
  std::string buffer;
  char chunk[65536];
  bool woken = false;
  for (;;) {
    pollfd p[2] = {{from_browser_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int rc = poll(p, wake_[0] >= 0 ? 2 : 1, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The wake is checked before data, so nothing more is read or handled after shutdown().
    if (wake_[0] >= 0 && p[1].revents != 0) {
      woken = true;  // our own shutdown, not the browser going away
      break;
    }
    ssize_t n = ::read(from_browser_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // End of file (the browser closed its end) or a read error ends the loop.
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    // A browser that never ends a message must not grow us without bound.
    if (buffer.size() > (std::size_t{256} << 20)) break;
    for (const auto& m : take_messages(buffer)) handle(m);
  }
  std::function<void()> cb;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
    // Copied under the lock but run after it is released, so the callback may call closed() or
    // send().
    if (!woken) cb = on_closed_;
  }
  if (cb) cb();
}

}  // namespace lurafe::shell
