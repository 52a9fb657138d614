// The shell's run loop, its built-in modules (window, app, event, process) and the plugins.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/app_log.h"
#include "shell/browser.h"
#include "shell/drop_staging.h"
#include "shell/folders.h"
#include "shell/opener.h"
#include "shell/plugins.h"
#include "shell/server.h"
#include "shell/shell.h"
#include "shell/shell_log.h"
#include "shell/single_instance.h"
#include "shell/updater.h"
#include "wire/args.h"

namespace lurafe::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Self-pipe between the signal handler and the watcher thread in Builder::run. Index 1 is written
// from on_signal and index 0 is polled. A value of -1 means the pipe has not been made yet, and
// run makes it at most once per process.
int g_signal_pipe[2] = {-1, -1};

// Writing one byte to a pipe is all this handler does, because write is async-signal-safe. The
// byte's value carries no meaning. Before the pipe exists, a signal is simply dropped.
void on_signal(int) {
  if (g_signal_pipe[1] >= 0) (void)!::write(g_signal_pipe[1], "s", 1);
}

// Runs blocking work (window operations over the pipe, downloads) in order, off the server's threads.
class SerialWorker {
 public:
  // The thread starts in the initializer list. This works only because thread_ is the last member
  // declared: mu_, cv_, queue_ and stop_ are already constructed when loop() first runs.
  SerialWorker() : thread_([this] { loop(); }) {}
  // Stopping does not discard work. loop() returns only once the queue is empty, so join waits for
  // every task already posted.
  ~SerialWorker() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // Tasks run one at a time on the single worker thread, in the order they were posted. notify_one
  // is called after the lock is released.
  void post(std::function<void()> f) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(f));
    }
    cv_.notify_one();
  }

 private:
  // Each task runs outside the lock, so a task may itself call post without deadlocking.
  void loop() {
    for (;;) {
      std::function<void()> f;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        f = std::move(queue_.front());
        queue_.pop_front();
      }
      f();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

// A module call's arguments; anything but an object within the nesting limit reads as no arguments.
json parse_args(const IpcRequest& r) {
  // A raw (non-argument) body never carries arguments, so it yields an empty object. A parse
  // failure or a non-object value such as [1,2] also yields an empty object.
  if (r.raw_body) return json::object();
  auto j = wire::parse_arguments(r.body);
  return j && j->is_object() ? std::move(j).value() : json::object();
}

// A successful void result becomes a null reply, and a failure becomes an error reply with the
// error's text.
IpcReply reply_of(const Result<void, Error>& r) {
  return r ? IpcReply::null() : IpcReply::error(r.error().to_string());
}
// A success value is serialized through nlohmann::json. For example, a bool true becomes the reply
// text "true" and 1.5 becomes "1.5".
template <class T>
IpcReply reply_of(const Result<T, Error>& r) {
  return r ? IpcReply::json(json(*r).dump()) : IpcReply::error(r.error().to_string());
}

class ShellImpl;

// A module whose commands are plain functions.
class FunctionModule : public PluginModule {
 public:
  using Command = std::function<void(IpcRequest, Responder)>;
  // Commands live in a name-keyed map. Adding a command under an existing name replaces the
  // earlier function.
  explicit FunctionModule(std::string name) : name_(std::move(name)) {}
  std::string_view module_name() const override { return name_; }
  // Returns false for an unknown command. On true, the command has taken the request and the
  // responder, and it may reply later from another thread.
  bool call(std::string_view command, IpcRequest request, Responder responder) override {
    auto it = commands_.find(std::string(command));
    if (it == commands_.end()) return false;
    it->second(std::move(request), std::move(responder));
    return true;
  }
  void add(std::string command, Command f) { commands_[std::move(command)] = std::move(f); }

 private:
  std::string name_;
  std::map<std::string, Command> commands_;
};

class ShellImpl final : public Shell {
 public:
  // The shell is not usable until start() succeeds, because origin(), channels() and every module
  // command use server_.
  ShellImpl(ShellConfig config, LaunchMode mode) : config_(std::move(config)), mode_(mode) {}

  // Windows are destroyed before the server is stopped. After this body, members are destroyed in
  // reverse order, so worker_ joins its pending tasks while server_ and drops_ still exist.
  ~ShellImpl() override {
    windows_.clear();
    if (server_) server_->stop();
  }

  // DropStaging must exist before UiServer::start, because the options carry a raw pointer to it.
  // Without a local app data folder, no staging is passed. The core modules are registered only
  // after the server is up.
  Result<void, Error> start() {
    ServerOptions so;
    so.assets = config_.assets;
    so.router = &router_;
    // Dropped files are staged in the local app data; what an earlier run staged is gone now.
    if (auto local = local_app_data_folder(config_.identifier)) {
      drops_ = std::make_unique<DropStaging>(*local / "drops");
      drops_->clear_leftovers();
      so.drops = drops_.get();
    }
    auto server = UiServer::start(so);
    if (!server) return unexpected(Error("could not start the interface server", std::move(server).error()));
    server_ = *server;
    add_core_modules();
    return {};
  }

  const ShellConfig& config() const override { return config_; }
  IpcRouter& router() override { return router_; }
  std::shared_ptr<ChannelHub> channels() override { return server_; }
  std::string origin() const override { return server_->origin(); }
  LaunchMode launch_mode() const override { return mode_; }
  SerialWorker& worker() { return worker_; }

  // Labels are unique. A second window with the same label is rejected before anything is
  // launched.
  Result<Window*, Error> create_window(const WindowConfig& wc) override {
    if (find_window(wc.label) != nullptr)
      return unexpected(Error(fmt::format("a window labelled {} exists already", wc.label)));
    std::unique_ptr<Window> window;
    if (mode_ == LaunchMode::Automation) {
      window = std::make_unique<FakeWindow>(wc.label, WindowBounds{0, 0, wc.width, wc.height});
      std::string code = server_->issue_entry_code();
      std::string url = fmt::format("{}{}?code={}", server_->origin(), kEntryPath, code);
      std::fprintf(stdout, "Lurafe is ready at %s\n", url.c_str());
      std::fflush(stdout);
    } else {
      BrowserOptions bo;
      fs::path local;
      // Without a local app data folder, the browser profile goes under the temp directory, in a
      // folder named from the identifier and the user id.
      if (auto l = local_app_data_folder(config_.identifier)) {
        local = *l;
      } else {
        local = fs::temp_directory_path() / fmt::format("{}-{}", config_.identifier, getuid());
      }
      bo.profile_dir = local / "browser";
      std::error_code ec;
      // A failure to create the logs folder is ignored here, and the launch still goes ahead.
      fs::create_directories(local / "logs", ec);
      bo.log_file = local / "logs" / "browser.log";
      // LURAFE_BROWSER overrides the executable only when set and non-empty. LURAFE_HEADLESS turns
      // on headless mode when it is present with any value, even an empty one.
      if (const char* exe = std::getenv("LURAFE_BROWSER"); exe != nullptr && *exe != '\0') bo.executable = exe;
      bo.headless = std::getenv("LURAFE_HEADLESS") != nullptr;
      bo.origin = server_->origin();
      bo.cookie_name = std::string(kSessionCookie);
      // The browser starts with the server's token already set as the session cookie on the
      // server's origin.
      bo.cookie_value = server_->token();
      // Closing the browser window ends the run loop with code 0, just as exit(0) would.
      auto w = BrowserWindow::launch(bo, wc, [this] {
        log::info(kShellLogTarget, "the window was closed");
        exit(0);
      });
      if (!w) return unexpected(std::move(w).error());
      window = std::move(*w);
    }
    Window* raw = window.get();
    {
      std::lock_guard lock(mu_);
      windows_.push_back(std::move(window));
    }
    // Plugins are told about the new window after mu_ is released. mu_ is not recursive, so hooks
    // that call find_window or windows() would deadlock if this ran under the lock.
    for (auto* p : plugins_) p->on_window_created(*this, *raw);
    return raw;
  }

  // A linear scan under mu_ that returns the first window with the label, or nullptr.
  Window* find_window(std::string_view label) override {
    std::lock_guard lock(mu_);
    for (auto& w : windows_)
      if (w->label() == label) return w.get();
    return nullptr;
  }

  // Returns a snapshot of raw pointers. They stay valid only until close_windows() or the shell's
  // destruction.
  std::vector<Window*> windows() override {
    std::lock_guard lock(mu_);
    std::vector<Window*> out;
    for (auto& w : windows_) out.push_back(w.get());
    return out;
  }

  // Notified under the lock: once the loop sees the flag it may return and the shell be destroyed, so
  // nothing of it may be touched after the lock is released.
  void exit(int code) override {
    // Only the first call takes effect. After exit(3) then exit(0), loop() returns 3.
    std::lock_guard lock(mu_);
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    cv_.notify_all();
  }

  // The flag is atomic because process commands set it on other threads while run reads it after
  // the loop. It is set before exit(0), so the flag is in place by the time the loop can return.
  void restart() {
    restart_ = true;
    exit(0);
  }
  bool restart_requested() const { return restart_; }

  // Tasks are accepted even after exit(): loop() keeps running them until the queue is empty.
  void post_main(std::function<void()> task) override {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
    cv_.notify_all();
  }

  bool exiting() {
    std::lock_guard lock(mu_);
    return exiting_;
  }

  // Runs posted tasks until exit(); returns the code.
  int loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return exiting_ || !tasks_.empty(); });
        if (tasks_.empty()) return exit_code_;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  // The list is swapped out under the lock, and the windows are destroyed after the lock is
  // released. Window teardown therefore never runs while mu_ is held.
  void close_windows() {
    std::vector<std::unique_ptr<Window>> closing;
    {
      std::lock_guard lock(mu_);
      closing.swap(windows_);
    }
    closing.clear();  // a browser window shuts its browser down when destroyed
  }

  // Must be called after the plugin's setup, because the plugins here build their module in setup.
  // A plugin without a module is only kept for its hooks.
  void add_plugin(Plugin* p) {
    plugins_.push_back(p);
    if (auto m = p->module()) router_.add_module(std::move(m));
  }

 private:
  // A string "label" argument wins over the sending window. For example, {"label":"settings"} sent
  // from main acts on settings. Otherwise the request's own window is used.
  Window* window_for(const IpcRequest& r, const json& args) {
    std::string label = args.contains("label") && args["label"].is_string() ? args["label"].get<std::string>()
                                                                            : r.window;
    return find_window(label);
  }

  void add_core_modules() {
    auto window = std::make_shared<FunctionModule>("window");
    // Window operations wait for the browser: they run on the worker, in order.
    auto op = [this](auto f) {
      return [this, f](IpcRequest r, Responder reply) {
        worker_.post([this, f, r = std::move(r), reply]() mutable {
          auto args = parse_args(r);
          Window* w = window_for(r, args);
          if (w == nullptr) {
            reply.send(IpcReply::error("window not found"));
            return;
          }
          reply.send(f(*w, args));
        });
      };
    };
    window->add("minimize", op([](Window& w, const json&) { return reply_of(w.minimize()); }));
    window->add("maximize", op([](Window& w, const json&) { return reply_of(w.maximize()); }));
    window->add("unmaximize", op([](Window& w, const json&) { return reply_of(w.unmaximize()); }));
    window->add("toggle_maximize", op([](Window& w, const json&) { return reply_of(w.toggle_maximize()); }));
    window->add("internal_toggle_maximize", op([](Window& w, const json&) { return reply_of(w.toggle_maximize()); }));
    window->add("close", op([](Window& w, const json&) { return reply_of(w.close()); }));
    // Replies with the JSON literal true or false by comparing the window's current mode with m.
    // An error from mode() becomes an error reply.
    auto mode_is = [](WindowMode m) {
      return [m](Window& w, const json&) {
        auto r = w.mode();
        return r ? IpcReply::json(*r == m ? "true" : "false") : IpcReply::error(r.error().to_string());
      };
    };
    window->add("is_maximized", op(mode_is(WindowMode::Maximized)));
    window->add("is_minimized", op(mode_is(WindowMode::Minimized)));
    window->add("is_fullscreen", op(mode_is(WindowMode::Fullscreen)));
    window->add("is_visible", op([](Window& w, const json&) { return reply_of(w.is_visible()); }));
    window->add("is_focused", op([](Window& w, const json&) { return reply_of(w.is_focused()); }));
    window->add("scale_factor", op([](Window& w, const json&) { return reply_of(w.scale_factor()); }));
    // inner and outer size report the same bounds. For bounds {x:10, y:20, width:800, height:600},
    // both reply {"width":800,"height":600}.
    auto size = [](Window& w, const json&) {
      auto b = w.bounds();
      if (!b) return IpcReply::error(b.error().to_string());
      return IpcReply::json(json{{"width", b->width}, {"height", b->height}}.dump());
    };
    auto position = [](Window& w, const json&) {
      auto b = w.bounds();
      if (!b) return IpcReply::error(b.error().to_string());
      return IpcReply::json(json{{"x", b->x}, {"y", b->y}}.dump());
    };
    window->add("inner_size", op(size));
    window->add("outer_size", op(size));
    window->add("inner_position", op(position));
    window->add("outer_position", op(position));
    // The system frame does the dragging, resizing and decorations.
    for (const char* name : {"start_dragging", "start_resize_dragging", "set_progress_bar"})
      window->add(name, [](IpcRequest, Responder reply) { reply.send(IpcReply::null()); });
    // These queries always answer true, without touching a window or the worker.
    for (const char* name : {"is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
                             "is_enabled"})
      window->add(name, [](IpcRequest, Responder reply) { reply.send(IpcReply::json("true")); });
    // The title comes from the configured window list, not from the live window. It matches the
    // sending window only (a "label" argument is not used), and an unknown label yields the JSON
    // string "".
    window->add("title", [this](IpcRequest r, Responder reply) {
      std::string title;
      for (const auto& wc : config_.windows)
        if (wc.label == r.window) title = wc.title;
      reply.send(IpcReply::json(json(title).dump()));
    });
    router_.add_module(window);

    auto app = std::make_shared<FunctionModule>("app");
    // Each app value is sent as a JSON string encoding of the configured field.
    app->add("version", [this](IpcRequest, Responder reply) { reply.send(IpcReply::json(json(config_.version).dump())); });
    app->add("service_host",
             [this](IpcRequest, Responder reply) { reply.send(IpcReply::json(json(config_.service_host).dump())); });
    app->add("name", [this](IpcRequest, Responder reply) { reply.send(IpcReply::json(json(config_.product_name).dump())); });
    app->add("identifier",
             [this](IpcRequest, Responder reply) { reply.send(IpcReply::json(json(config_.identifier).dump())); });
    router_.add_module(app);

    // Events: the page listens with a channel; emit delivers to every listener of the name.
    auto event = std::make_shared<FunctionModule>("event");
    // Both a non-empty event name and a handler that parses as a channel reference are required.
    // Ids start at 1 and grow by one under mu_. The id is returned as a JSON number, and unlisten
    // takes it back.
    event->add("listen", [this](IpcRequest r, Responder reply) {
      auto args = parse_args(r);
      auto name = args.value("event", std::string());
      auto handler = args.contains("handler") && args["handler"].is_string()
                         ? wire::parse_channel_ref(args["handler"].get<std::string>())
                         : std::optional<std::uint32_t>();
      if (name.empty() || !handler) {
        reply.send(IpcReply::error("listen needs an event name and a channel"));
        return;
      }
      std::lock_guard lock(mu_);
      std::uint32_t id = next_listener_++;
      listeners_[id] = {name, *handler};
      reply.send(IpcReply::json(std::to_string(id)));
    });
    // A missing, non-numeric or unknown id is ignored, and the reply is null either way.
    event->add("unlisten", [this](IpcRequest r, Responder reply) {
      auto args = parse_args(r);
      std::lock_guard lock(mu_);
      if (args.contains("eventId") && args["eventId"].is_number_unsigned())
        listeners_.erase(args["eventId"].get<std::uint32_t>());
      reply.send(IpcReply::null());
    });
    // Matching listeners are copied under mu_ and sent to after the lock is released, so server
    // sends never run under the shell lock. Each listener receives {"event":name,"id":its
    // id,"payload":payload}, and a missing payload is sent as null. An empty name matches nothing,
    // because listen rejects empty names.
    auto emit = [this](IpcRequest r, Responder reply) {
      auto args = parse_args(r);
      auto name = args.value("event", std::string());
      json payload = args.contains("payload") ? args["payload"] : json();
      std::vector<std::pair<std::uint32_t, std::uint32_t>> targets;
      {
        std::lock_guard lock(mu_);
        for (const auto& [id, l] : listeners_)
          if (l.first == name) targets.emplace_back(id, l.second);
      }
      for (auto [id, ch] : targets) server_->send(ch, json{{"event", name}, {"id", id}, {"payload", payload}}.dump());
      reply.send(IpcReply::null());
    };
    event->add("emit", emit);
    // emit_to has the same handler, so it also delivers to every listener of the name.
    event->add("emit_to", emit);
    router_.add_module(event);
  }

  ShellConfig config_;
  LaunchMode mode_;
  IpcRouter router_;
  std::unique_ptr<DropStaging> drops_;  // outlives the server, which is stopped first
  std::shared_ptr<UiServer> server_;
  // Declared after server_, so it is destroyed first: pending tasks finish while the server still
  // exists.
  SerialWorker worker_;
  std::vector<Plugin*> plugins_;
  // Guards tasks_, windows_, listeners_, next_listener_, exiting_ and exit_code_. cv_ wakes loop()
  // on new tasks or on exit.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::unique_ptr<Window>> windows_;
  // Maps a listener id to its event name and the channel that receives its events.
  std::map<std::uint32_t, std::pair<std::string, std::uint32_t>> listeners_;
  std::uint32_t next_listener_ = 1;
  bool exiting_ = false;
  int exit_code_ = 0;
  std::atomic<bool> restart_{false};
};

// ---- plugins ----

class LogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "log"; }
  // The application log next to the trace file; without a logs folder the start goes on without it.
  Result<void, Error> setup(Shell& shell) override {
    // Always succeeds.
    log::install_default_app_log(shell.config().product_name);
    return {};
  }
};

class SingleInstancePlugin final : public Plugin {
 public:
  // An empty handler falls back to raising the "main" window.
  explicit SingleInstancePlugin(std::function<void(Shell&)> handler) : handler_(std::move(handler)) {
    if (!handler_) handler_ = bring_main_window_forward;
  }
  std::string_view name() const override { return "single-instance"; }
  Result<void, Error> setup(Shell& shell) override {
    auto path = instance_socket_path(shell.config().identifier);
    if (!path) return unexpected(std::move(path).error());
    Shell* s = &shell;
    // The acquire callback hands the work to the shell's loop through post_main, so the handler
    // runs on the thread running loop(). In automation mode, a line is printed first for the
    // driver.
    auto instance = SingleInstance::acquire(*path, [this, s] {
      s->post_main([this, s] {
        if (s->launch_mode() == LaunchMode::Automation) {
          std::fprintf(stdout, "Lurafe was launched again: bringing the window forward\n");
          std::fflush(stdout);
        }
        handler_(*s);
      });
    });
    if (!instance) return unexpected(Error("could not check for a running instance", std::move(instance).error()));
    instance_ = std::move(*instance);
    // A secondary instance leaves the shell exiting. run notices this right after this plugin and
    // starts nothing more.
    if (instance_->role() == SingleInstance::Role::Secondary) shell.exit(0);
    return {};
  }
  // Releases the instance handle at shutdown.
  void on_exit(Shell&) override { instance_.reset(); }

 private:
  std::function<void(Shell&)> handler_;
  std::unique_ptr<SingleInstance> instance_;
};

class WindowStatePlugin final : public Plugin {
 public:
  WindowStatePlugin(std::uint32_t flags, std::string file) : flags_(flags), file_(std::move(file)) {}
  ~WindowStatePlugin() override { stop_poll(); }
  std::string_view name() const override { return "window-state"; }
  // Without a roaming folder, keeper_ stays null and every hook below does nothing, but setup
  // still succeeds.
  Result<void, Error> setup(Shell& shell) override {
    if (auto dir = roaming_app_data_folder(shell.config().identifier)) {
      keeper_ = std::make_unique<WindowStateKeeper>(*dir / file_, flags_);
    } else {
      log::warn(kShellLogTarget, "window state is not kept", {{"error", dir.error().message()}});
    }
    return {};
  }
  // Restores the saved state onto each new window before watching it. The poller thread starts
  // only with the first watched window.
  void on_window_created(Shell&, Window& window) override {
    if (!keeper_) return;
    std::lock_guard lock(mu_);
    keeper_->restore(window);
    watched_.push_back(&window);
    if (!poller_.joinable()) poller_ = std::thread([this] { poll(); });
  }
  // The poller is stopped before the final capture, so it cannot capture concurrently. Windows are
  // captured while they still exist, because run calls on_exit before close_windows.
  void on_exit(Shell& shell) override {
    stop_poll();
    if (!keeper_) return;
    for (Window* w : shell.windows()) keeper_->capture(*w);
    if (auto r = keeper_->save(); !r)
      log::warn(kShellLogTarget, "window state not saved", {{"error", r.error().to_string()}});
  }

 private:
  // The window may be closed by the reader before the exit hook runs: keep its last state current.
  void poll() {
    // mu_ is held while capturing. wait_for releases it during the two-second pause, and stop_
    // ends the wait early.
    std::unique_lock lock(mu_);
    while (!stop_) {
      for (Window* w : watched_) keeper_->capture(*w);
      cv_.wait_for(lock, std::chrono::seconds(2), [&] { return stop_; });
    }
  }
  // Idempotent: it runs from both on_exit and the destructor, and join happens only while the
  // thread is joinable. stop_ is never cleared.
  void stop_poll() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (poller_.joinable()) poller_.join();
  }
  std::uint32_t flags_;
  std::string file_;
  std::unique_ptr<WindowStateKeeper> keeper_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Window*> watched_;
  bool stop_ = false;
  std::thread poller_;
};

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  Result<void, Error> setup(Shell& shell) override {
    // Folders that cannot be resolved are skipped, so there may be fewer than three roots:
    // Documents/Lurafe, roaming and local app data.
    std::vector<fs::path> roots;
    if (auto d = documents_folder()) roots.push_back(*d / "Lurafe");
    if (auto d = roaming_app_data_folder(shell.config().identifier)) roots.push_back(*d);
    if (auto d = local_app_data_folder(shell.config().identifier)) roots.push_back(*d);
    opener_ = std::make_shared<Opener>(roots, Opener::Spawn{}, &WrittenFiles::process());
    auto module = std::make_shared<FunctionModule>("opener");
    auto opener = opener_;
    module->add("open_url", [opener](IpcRequest r, Responder reply) {
      auto args = parse_args(r);
      // A missing url is passed on as an empty string.
      auto url = args.value("url", std::string());
      reply.send(reply_of(opener->open_url(url)));
    });
    // A "paths" array wins, with non-string entries dropped. Otherwise a single "path" string is
    // used. Paths are revealed in order and the command stops at the first failure: for ["a","b"],
    // if a fails, b is not tried.
    module->add("reveal_item_in_dir", [opener](IpcRequest r, Responder reply) {
      auto args = parse_args(r);
      std::vector<std::string> paths;
      if (args.contains("paths") && args["paths"].is_array()) {
        for (const auto& p : args["paths"])
          if (p.is_string()) paths.push_back(p.get<std::string>());
      } else if (args.contains("path") && args["path"].is_string()) {
        paths.push_back(args["path"].get<std::string>());
      }
      if (paths.empty()) {
        reply.send(IpcReply::error("no path to show"));
        return;
      }
      for (const auto& p : paths) {
        auto r2 = opener->reveal(p);
        if (!r2) {
          reply.send(IpcReply::error(r2.error().to_string()));
          return;
        }
      }
      reply.send(IpcReply::null());
    });
    module_ = module;
    return {};
  }
  std::shared_ptr<PluginModule> module() override { return module_; }

 private:
  std::shared_ptr<Opener> opener_;
  std::shared_ptr<PluginModule> module_;
};

class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  Result<void, Error> setup(Shell& shell) override {
    // The cast relies on run always handing plugins a ShellImpl.
    auto* impl = static_cast<ShellImpl*>(&shell);
    auto module = std::make_shared<FunctionModule>("process");
    // A non-integer or missing code becomes 0. The reply goes out before exit, so the page
    // receives it.
    module->add("exit", [impl](IpcRequest r, Responder reply) {
      auto args = parse_args(r);
      int code = args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
      reply.send(IpcReply::null());
      impl->exit(code);
    });
    module->add("restart", [impl](IpcRequest, Responder reply) {
      reply.send(IpcReply::null());
      impl->restart();
    });
    module_ = module;
    return {};
  }
  std::shared_ptr<PluginModule> module() override { return module_; }

 private:
  std::shared_ptr<PluginModule> module_;
};

class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  Result<void, Error> setup(Shell& shell) override {
    auto* impl = static_cast<ShellImpl*>(&shell);
    const auto& cfg = shell.config();
    auto module = std::make_shared<FunctionModule>("updater");
    // The config is copied into the lambda so it does not refer to the shell. With no endpoints
    // there is never an update, and only the first endpoint is fetched.
    auto check = [cfg = cfg]() -> Result<std::optional<UpdateInfo>, Error> {
      if (cfg.updater.endpoints.empty()) return std::optional<UpdateInfo>();
      std::string body;
      LURAFE_TRY(https_get(cfg.updater.endpoints.front(), [&](std::string_view c) {
        body.append(c);
        // The callback returns false once the body holds 1 MiB (1048576 bytes) or more.
        return body.size() < (1u << 20);  // a feed is a small document
      }));
      return parse_update_feed(body, cfg.version);
    };
    // The feed is fetched on the worker, queued behind any window operations. A failure becomes an
    // error reply, no update becomes null, and a found update is replied with its version fields.
    module->add("check", [impl, check](IpcRequest, Responder reply) {
      impl->worker().post([check, reply] {
        auto r = check();
        if (!r) {
          reply.send(IpcReply::error(r.error().to_string()));
        } else if (!*r) {
          reply.send(IpcReply::null());
        } else {
          const auto& u = **r;
          reply.send(IpcReply::json(
              json{{"version", u.version}, {"currentVersion", u.current_version}, {"date", u.date}, {"body", u.body}}
                  .dump()));
        }
      });
    });
    // An "onEvent" channel is optional. Without one, progress events are skipped but the download
    // still happens.
    module->add("download_and_install", [impl, check, cfg = cfg](IpcRequest r, Responder reply) {
      auto args = parse_args(r);
      std::optional<std::uint32_t> ch;
      if (args.contains("onEvent") && args["onEvent"].is_string()) ch = wire::parse_channel_ref(args["onEvent"].get<std::string>());
      auto hub = impl->channels();
      impl->worker().post([check, reply, ch, hub, cfg] {
        auto info = check();
        // The feed is checked again on the worker. A successful check with no update and a failed
        // check both end as error replies.
        if (!info || !*info) {
          reply.send(IpcReply::error(info ? "no update is available" : info.error().to_string()));
          return;
        }
        auto dir = local_app_data_folder(cfg.identifier);
        if (!dir) {
          reply.send(IpcReply::error(dir.error().to_string()));
          return;
        }
        // Started carries contentLength and Progress carries chunkLength when a value is given.
        // Any other name is sent with an empty data object.
        auto event = [&](std::string_view name, std::optional<std::uint64_t> value) {
          if (!ch) return;
          json data = json::object();
          if (name == "Started" && value) data["contentLength"] = *value;
          if (name == "Progress" && value) data["chunkLength"] = *value;
          hub->send(*ch, json{{"event", std::string(name)}, {"data", std::move(data)}}.dump());
        };
        // Adapts https_get to the fetch shape that download_update takes.
        auto fetch = [](const std::string& url, const std::function<bool(std::string_view)>& on_chunk,
                        const std::function<void(std::uint64_t)>& on_length) { return https_get(url, on_chunk, on_length); };
        // The package is written under local app data /updates and checked against the configured
        // public key.
        auto file = download_update(**info, *dir / "updates", cfg.updater.pubkey, fetch, event);
        if (!file) {
          reply.send(IpcReply::error(file.error().to_string()));
          return;
        }
        // Downloaded and checked; installing it is the system package manager's job, so the page
        // shows where the package is.
        reply.send(IpcReply::json(json{{"path", file->string()}}.dump()));
      });
    });
    module_ = module;
    return {};
  }
  std::shared_ptr<PluginModule> module() override { return module_; }

 private:
  std::shared_ptr<PluginModule> module_;
};

// The arguments this process was started with.
std::vector<std::string> own_arguments() {
  // The command line is NUL-separated. A trailing NUL adds no empty argument, because the loop
  // stops when start reaches the end. For example, "app\0--x\0" gives ["app","--x"], while
  // "a\0\0b\0" keeps the inner empty one: ["a","","b"].
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string all = ss.str();
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

// Acts only on the window labelled "main", if any. The steps run as unminimize, show, then focus,
// and each step's result is ignored.
void bring_main_window_forward(Shell& shell) {
  Window* w = shell.find_window("main");
  if (w == nullptr) return;
  (void)w->unminimize();
  (void)w->show();
  (void)w->focus();
}

// Automation is on when LURAFE_AUTOMATION is set, non-empty and not exactly "0". So "1", and even
// "false", select automation.
LaunchMode launch_mode_from_environment() {
  const char* v = std::getenv("LURAFE_AUTOMATION");
  return v != nullptr && *v != '\0' && std::string_view(v) != "0" ? LaunchMode::Automation : LaunchMode::Browser;
}

std::unique_ptr<Plugin> log_plugin() { return std::make_unique<LogPlugin>(); }
std::unique_ptr<Plugin> single_instance_plugin(std::function<void(Shell&)> on_second_launch) {
  return std::make_unique<SingleInstancePlugin>(std::move(on_second_launch));
}
std::unique_ptr<Plugin> window_state_plugin(std::uint32_t flags, std::string file_name) {
  return std::make_unique<WindowStatePlugin>(flags, std::move(file_name));
}
std::unique_ptr<Plugin> opener_plugin() { return std::make_unique<OpenerPlugin>(); }
std::unique_ptr<Plugin> process_plugin() { return std::make_unique<ProcessPlugin>(); }
std::unique_ptr<Plugin> updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

struct Builder::State {
  std::vector<std::unique_ptr<Plugin>> plugins;
  // The handler and access check are borrowed pointers, not owned, and are handed to the router in
  // run.
  IpcHandler* handler = nullptr;
  const AccessCheck* access = nullptr;
  std::function<Result<void, Error>(Shell&)> setup;
  std::function<void(Shell&)> exit_hook;
  std::optional<LaunchMode> mode;
};

Builder::Builder() : state_(std::make_unique<State>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  state_->plugins.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::invoke_handler(IpcHandler* handler) {
  state_->handler = handler;
  return *this;
}
Builder& Builder::access_check(const AccessCheck* check) {
  state_->access = check;
  return *this;
}
Builder& Builder::setup(std::function<Result<void, Error>(Shell&)> hook) {
  state_->setup = std::move(hook);
  return *this;
}
Builder& Builder::on_exit(std::function<void(Shell&)> hook) {
  state_->exit_hook = std::move(hook);
  return *this;
}
Builder& Builder::launch_mode(LaunchMode mode) {
  state_->mode = mode;
  return *this;
}

// An explicit launch_mode() wins over the environment. The router gets its handler and access
// check before start(), which is before the server accepts anything.
Result<int, Error> Builder::run(ShellConfig config) {
  LaunchMode mode = state_->mode.value_or(launch_mode_from_environment());
  auto shell = std::make_unique<ShellImpl>(std::move(config), mode);
  shell->router().set_handler(state_->handler);
  shell->router().set_access_check(state_->access);
  LURAFE_TRY(shell->start());

  // SIGINT/SIGTERM end the shell like a closed window.
  if (g_signal_pipe[0] < 0 && pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
  }
  ShellImpl* s = shell.get();
  std::atomic<bool> watching{true};
  // The watcher checks `watching` at least every 200 ms. It drains every pending byte from the
  // non-blocking pipe, so several signals become a single exit(0).
  std::thread signal_watch([&] {
    while (watching) {
      pollfd p{g_signal_pipe[0], POLLIN, 0};
      if (poll(&p, 1, 200) > 0) {
        char c;
        while (::read(g_signal_pipe[0], &c, 1) > 0) {
        }
        s->exit(0);
      }
    }
  });
  // Stops and joins the watcher. Every return path below calls it.
  auto finish = [&] {
    watching = false;
    signal_watch.join();
  };

  // Each plugin is set up and then registered, in list order. A setup failure is returned wrapped
  // with the plugin's name.
  for (auto& p : state_->plugins) {
    auto r = p->setup(*shell);
    if (!r) {
      finish();
      return unexpected(Error(fmt::format("the {} plugin failed to start", p->name()), std::move(r).error()));
    }
    shell->add_plugin(p.get());
    // When a plugin left the shell exiting, the loop drains the posted tasks, and on_exit then
    // runs for every listed plugin, including those not yet set up. For example, with [log,
    // single-instance, window-state], window-state's setup never runs in a second instance.
    if (shell->exiting()) {  // a second launch: handed over, nothing else starts
      int code = shell->loop();
      for (auto& q : state_->plugins) q->on_exit(*shell);
      shell.reset();
      finish();
      return code;
    }
  }
  if (state_->setup) {
    if (auto r = state_->setup(*shell); !r) {
      for (auto& p : state_->plugins) p->on_exit(*shell);
      shell.reset();
      finish();
      return unexpected(std::move(r).error());
    }
  }
  // Shutdown order matters. The exit hook and plugin on_exit run while the windows still exist,
  // then the windows close, and the restart flag is read before the shell is destroyed.
  int code = shell->loop();
  if (state_->exit_hook) state_->exit_hook(*shell);
  for (auto& p : state_->plugins) p->on_exit(*shell);
  shell->close_windows();
  bool restart = shell->restart_requested();
  shell.reset();
  finish();
  if (restart) {
    auto args = own_arguments();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Replaces the process with the same executable and arguments. execv returns only on failure,
    // which is then reported with errno.
    execv("/proc/self/exe", argv.data());
    return unexpected(os_error("could not restart", errno));
  }
  return code;
}

}  // namespace lurafe::shell
