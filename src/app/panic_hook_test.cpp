/*
 * Tests the text helpers directly and the installed hook end to end in gtest death-test child
 * processes. panic_in_child installs a previous hook that writes a marker file, a trace-file log
 * subscriber and a file-recording box. It then panics directly or through an escaping exception,
 * on the main thread or a worker. The parent checks for exit code 1 and reads back the box file,
 * the marker and the trace log.
 */
#include "app/panic_hook.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/message_box.h"
#include "log/subscriber.h"

namespace lurafe::app {
namespace {

namespace fs = std::filesystem;

// A binary read keeps the bytes as written, including the NUL record separator.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path temp_file(const char* name) {
  // The pid suffix keeps runs in separate processes from sharing files.
  return fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
}

TEST(PanicHook, Texts) {
  EXPECT_EQ(panic_box_text("short", "src/x.cpp:12"),
            "Something went wrong and Lurafe needs to close.\n\nshort\n\nat src/x.cpp:12");
  EXPECT_EQ(location_text(SourceLocation{"src/x.cpp", 12}), "src/x.cpp:12");
  EXPECT_EQ(location_text(SourceLocation{"<unknown>", 0}), "<unknown>");
  // current_exception_message is called only inside catch (...), as it requires; a thrower that
  // returns yields "not thrown".
  auto message_of = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return current_exception_message();
    }
    return std::string("not thrown");
  };
  EXPECT_EQ(message_of([] { throw std::runtime_error("bad state"); }), "bad state");
  EXPECT_EQ(message_of([] { throw std::string("owned text"); }), "owned text");
  EXPECT_EQ(message_of([] { throw "static text"; }), "static text");
  // An int matches none of the typed handlers, so it falls through to catch (...).
  EXPECT_EQ(message_of([] { throw 42; }), "unknown panic");
}

TEST(PanicHook, ZenityGetsAnArgumentVectorWithoutMarkup) {
  EXPECT_EQ(zenity_error_arguments("Lurafe has stopped", "a <b> & 'c'"),
            (std::vector<std::string>{"zenity", "--error", "--no-markup", "--title=Lurafe has stopped",
                                      "--text=a <b> & 'c'"}));
}

// The hook in a child process: it chains the previous hook, logs, shows the box, exits with 1.
void panic_in_child(const fs::path& box_file, const fs::path& logs, bool from_thread, bool via_exception) {
  // The hook lambda captures nothing, so the marker path it writes to lives in a static.
  static fs::path previous_marker;
  previous_marker = box_file.string() + ".previous";
  // Set before install_panic_hook, so this becomes the previous hook that handler runs first.
  set_panic_hook([](const PanicInfo& info) { std::ofstream(previous_marker) << info.message; });
  auto file = log::TraceFile::open(logs);
  log::install(std::make_shared<log::Subscriber>(log::Filter(), nullptr, std::move(file)));
  // A null exit function means std::_Exit, so the child ends with code 1 without running
  // destructors.
  install_panic_hook({std::make_shared<FileRecordingMessageBox>(box_file.string()), nullptr});
  auto work = [via_exception] {
    // Thrown on a worker, the exception escapes the thread function, std::terminate runs and
    // on_terminate turns it into a panic.
    if (via_exception) throw std::logic_error("escaped exception");
    panic("short text");
  };
  if (from_thread) {
    std::thread(work).join();
  } else {
    work();
  }
}

TEST(PanicHookDeathTest, FromTheMainThreadAndFromAWorker) {
  for (bool from_thread : {false, true}) {
    const fs::path box = temp_file("lurafe-box");
    const fs::path logs = temp_file("lurafe-logs");
    // The empty pattern leaves the child's stderr unchecked; only the exit code is matched here.
    EXPECT_EXIT(panic_in_child(box, logs, from_thread, false), testing::ExitedWithCode(1), "");
    const std::string shown = read_text(box);
    // Source paths are relative to the checkout (or to the build folder when the compiler cache passed
    // them so).
    EXPECT_THAT(shown, testing::ContainsRegex("^Lurafe has stopped\nSomething went wrong and Lurafe needs to close\\."
                                              "\n\nshort text\n\nat (\\.\\./)*src/app/panic_hook_test\\.cpp:[0-9]+\n"));
    // The previous hook received the panic message unchanged.
    EXPECT_EQ(read_text(box.string() + ".previous"), "short text");
    EXPECT_THAT(read_text(logs / "lurafe-trace.log"),
                testing::ContainsRegex("ERROR lurafe::panic: Lurafe panicked msg=short text "
                                       "location=(\\.\\./)*src/app/panic_hook_test\\.cpp:[0-9]+\n$"));
    // Both iterations use the same paths, and the box file is opened for appending, so files left
    // here would leak into the next check.
    fs::remove(box);
    fs::remove(box.string() + ".previous");
    fs::remove_all(logs);
  }
}

TEST(PanicHookDeathTest, UncaughtExceptionTakesThePanicPath) {
  const fs::path box = temp_file("lurafe-box-ex");
  const fs::path logs = temp_file("lurafe-logs-ex");
  EXPECT_EXIT(panic_in_child(box, logs, true, true), testing::ExitedWithCode(1), "");
  EXPECT_THAT(read_text(box), testing::HasSubstr("\n\nescaped exception\n\nat <unknown>\n"));
  EXPECT_THAT(read_text(logs / "lurafe-trace.log"), testing::HasSubstr("msg=escaped exception location=<unknown>"));
  fs::remove(box);
  fs::remove(box.string() + ".previous");
  fs::remove_all(logs);
}

}  // namespace
}  // namespace lurafe::app
