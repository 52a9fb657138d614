#include "app/entry.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "app/application.h"
#include "app/panic_hook.h"
#include "base/memory.h"
#include "base/panic.h"
#include "log/log.h"
#include "log/subscriber.h"
#include "runtime/runtime.h"
#include "runtime/task.h"

namespace lurafe::app {
namespace {

constexpr std::string_view kTarget = "lurafe_app::entry";

void write_fd(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The parent's console is inherited on Linux: there is nothing to attach to.
void attach_parent_console() {}

void set_up_logging() {
  if (!log::install(log::make_default_subscriber())) panic("failed to set the process-wide logging subscriber");
}

#ifdef LURAFE_TEST_HOOKS
// Test builds: LURAFE_TEST_PANIC makes the start panic with its text after logging is set up;
// LURAFE_TEST_PANIC_THROW throws a non-text exception on the context thread instead.
void test_panic_trigger() {
  if (const char* msg = std::getenv("LURAFE_TEST_PANIC"); msg != nullptr && *msg != '\0') panic(msg);
}
bool test_throw_requested() { return std::getenv("LURAFE_TEST_PANIC_THROW") != nullptr; }
#else
void test_panic_trigger() {}
bool test_throw_requested() { return false; }
#endif

struct Prepared {
  std::optional<CliOutcome> outcome;
};

// Steps of the start that run on the entry runtime. None of them waits for anything.
runtime::Task<Prepared> prepare(std::vector<std::string> args) {
  attach_parent_console();
  if (auto outcome = parse_command_line(args)) co_return Prepared{std::move(outcome)};
  install_panic_hook();
  set_up_logging();
  co_return Prepared{};
}

struct ContextThread {
  GeneratedContextPtr context;
  bool throw_in_thread = false;
};

void* context_thread_main(void* arg) {
  auto* t = static_cast<ContextThread*>(arg);
  if (t->throw_in_thread) throw 42;  // NOLINT: a payload that is not text, for the panic path
  t->context = build_generated_context();
  return nullptr;
}

// Builds the generated context on a thread with an 8 MiB stack and waits for it.
GeneratedContextPtr build_context_on_large_stack() {
  ContextThread t;
  t.throw_in_thread = test_throw_requested();
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) panic("unable to create thread with 8MiB stack");
  pthread_t thread;
  const bool ok = pthread_attr_setstacksize(&attr, kContextStackSize) == 0 &&
                  pthread_create(&thread, &attr, &context_thread_main, &t) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) panic("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!t.context) panic("the generated application context was not built");
  return std::move(t.context);
}

}  // namespace

bool is_browser_subprocess(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a.size() >= 7 && std::string_view(a).substr(0, 7) == "--type=") return true;
  }
  return false;
}

std::string help_text() {
  return fmt::format(
      "{}\n\nUsage: {}\n\nOptions:\n  -h, --help     Print help\n  -V, --version  Print version\n",
      kProgramDescription, kProgramName);
}

std::optional<CliOutcome> parse_command_line(const std::vector<std::string>& args) {
  bool positional_only = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!positional_only) {
      if (a == "--help" || a == "-h") return CliOutcome{0, help_text(), ""};
      if (a == "--version" || a == "-V") return CliOutcome{0, fmt::format("{} {}\n", kProgramName, kProgramVersion), ""};
      if (a == "--") {
        positional_only = true;
        continue;
      }
    }
    std::string shown;
    for (char c : a) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f) {
        shown += fmt::format("\\x{:02x}", u);
      } else {
        shown += c;
      }
    }
    return CliOutcome{2, "",
                      fmt::format("error: unexpected argument '{}' found\n\nUsage: {}\n\nFor more information, "
                                  "try '--help'.\n",
                                  shown, kProgramName)};
  }
  return std::nullopt;
}

int run_entry(int argc, char** argv) {
  // Beyond a file-size limit a write fails with EFBIG like any other write error, reported to the page,
  // instead of the signal ending the process in the middle of a save.
  std::signal(SIGXFSZ, SIG_IGN);
  // Decoded pages and read files leave nothing resident once they are gone.
  memory::return_large_buffers_to_system();
  std::vector<std::string> args(argv, argv + argc);
  // A browser helper process: nothing of the application starts.
  if (is_browser_subprocess(args)) return 0;

  std::optional<runtime::Runtime> rt;
  try {
    rt.emplace();
  } catch (...) {
    panic("Failed building the Runtime");
  }

  Prepared prepared = rt->block_on(prepare(std::move(args)));
  if (prepared.outcome) {
    write_fd(STDOUT_FILENO, prepared.outcome->out);
    write_fd(STDERR_FILENO, prepared.outcome->err);
    rt->shutdown();
    return prepared.outcome->exit_code;
  }
  log::info(kTarget, "starting", {{"version", kProgramVersion}});
  test_panic_trigger();

  // The rest runs on the main thread, outside the entry runtime, so the shell can run its own loop here.
  GeneratedContextPtr context = build_context_on_large_stack();
  if (auto r = run_application(*context); !r) {
    panic(fmt::format("failed to run the desktop application: {}", r.error().to_string()));
  }
  context.reset();
  log::info(kTarget, "stopped");
  rt->shutdown();
  return 0;
}

}  // namespace lurafe::app
