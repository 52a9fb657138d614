// The entry's command line and the built executable, spawned with a controlled environment.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/test_support.h"

#include "app/entry.h"
#include "base/uuid.h"
#include "storage/session.h"

namespace lurafe::app {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

using lurafe::test::TempDir;

using lurafe::test::read_text;

// The spawned run's exit code and the text it wrote. The code stays -1 when the executable could
// not be spawned, so no real exit status is mistaken for a failed spawn.
struct Spawned {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the executable with only the given environment (no display, so no dialog is spawned).
Spawned spawn_lurafe(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& dir) {
  const fs::path exe = fs::path(LURAFE_BINARY_DIR) / "lurafe";
  std::vector<std::string> argv_s{exe.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers point into argv_s, so argv_s must outlive the spawn call. The trailing null marks
  // the end of the list, as posix_spawn requires. The environment below is built the same way.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = env;
  // The child sees only the given entries plus HOME, which points at the test folder. Nothing it
  // writes under the home directory lands outside the temporary folder, and no PATH or display
  // variable is passed on.
  env_s.push_back("HOME=" + dir.string());
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  const fs::path out = dir / "stdout";
  const fs::path err = dir / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 1 and 2 are reopened on files in the folder before the executable starts. O_TRUNC
  // empties them, so several spawns sharing one folder each read back only their own output.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  Spawned run;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal is reported as 128 plus the signal number, as shells do. SIGABRT (6), for
    // example, gives 134, so a test expecting 0 or 1 fails on it.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The files are read only after waitpid has returned, so they hold everything the child wrote.
  run.out = read_text(out);
  run.err = read_text(err);
  return run;
}

TEST(Entry, BrowserHelperArguments) {
  // The check is a prefix match on every argument, the program path included. "--type=" with an
  // empty value still counts. "--type" without the equals sign does not, and neither do "-type=x"
  // or "x--type=x", which only contain the text.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"lurafe", "--type=renderer"}, true},
      {{"lurafe", "--lang=en", "--foo", "--type=gpu-process"}, true},
      {{"lurafe", "--type="}, true},
      {{"--type=zygote"}, true},
      {{"lurafe", "--type"}, false},
      {{"lurafe", "-type=x"}, false},
      {{"lurafe", "x--type=x"}, false},
      {{"lurafe"}, false},
  };
  // The last argument names the failing case in the message.
  for (const auto& [args, helper] : cases) EXPECT_EQ(is_browser_subprocess(args), helper) << args.back();
}

TEST(Entry, CommandLine) {
  // A bare program name gives nullopt, so the start goes on.
  EXPECT_FALSE(parse_command_line({"lurafe"}));
  // Options are taken in order and the first one decides. "--version" returns before "--bogus" is
  // ever examined.
  const auto version = parse_command_line({"lurafe", "--version", "--bogus"});
  ASSERT_TRUE(version);
  EXPECT_EQ(version->exit_code, 0);
  EXPECT_EQ(version->out, "lurafe 1.0.21\n");
  const auto help = parse_command_line({"lurafe", "-h"});
  ASSERT_TRUE(help);
  EXPECT_EQ(help->exit_code, 0);
  EXPECT_EQ(help->out, help_text());
  EXPECT_THAT(help->out, HasSubstr("Manga translation tools"));
  EXPECT_THAT(help->out, HasSubstr("-V, --version"));

  struct Bad {
    std::vector<std::string> args;
    std::string shown;
  };
  // "--bogus" fails even though "--version" follows it. After "--", "-h" is a plain argument and
  // is rejected. "--help=1" is not an exact match. Bytes below 0x20 and 0x7f are shown as \x and
  // two lowercase hex digits, so "\n" becomes \x0a and escape becomes \x1b.
  const Bad bad[] = {{{"lurafe", "--bogus", "--version"}, "'--bogus'"},
                     {{"lurafe", "project.lura"}, "'project.lura'"},
                     {{"lurafe", "--", "-h"}, "'-h'"},
                     {{"lurafe", "--help=1"}, "'--help=1'"},
                     {{"lurafe", "a\nb\x1b"}, "'a\\x0ab\\x1b'"}};
  for (const Bad& b : bad) {
    const auto r = parse_command_line(b.args);
    ASSERT_TRUE(r) << b.shown;
    EXPECT_EQ(r->exit_code, 2);
    EXPECT_TRUE(r->out.empty());
    // The shown text includes its quotes, so this checks that the argument is quoted.
    EXPECT_THAT(r->err, HasSubstr("error: unexpected argument " + b.shown + " found"));
    EXPECT_THAT(r->err, HasSubstr("Usage: lurafe"));
  }
}

// Under a file-size limit a save fails with an ordinary write error naming the project's file, and the
// process lives on: the entry ignores the signal the limit would otherwise send.
TEST(Entry, FileSizeLimitGivesAWriteErrorNotADeath) {
  TempDir dir;
  const fs::path folder = dir.path() / "Big.lurafe";
  // A child process takes the ignored signal and the file-size limit, so neither reaches the test
  // runner. Each failed step exits with its own code (3 to 6), and the parent's expectation of 0
  // tells which step broke.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The --version text the entry prints is discarded.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    char name[] = "lurafe", version[] = "--version";
    char* argv[] = {name, version, nullptr};
    // run_entry ignores SIGXFSZ first, then returns 0 from the version path without starting the
    // application, leaving only that disposition behind.
    if (run_entry(2, argv) != 0) ::_exit(4);
    // A 64 KiB limit against the 1 MiB blob below (1 << 20 bytes of 7), so the save must go past
    // the limit.
    rlimit lim{65'536, 65'536};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(5);
    const auto doc = record::DocumentId(*parse_uuid("01890a5d-ac96-774b-bcce-b302099a8057"));
    auto made = storage::StorageSession::create(folder, doc, Bytes::from_vector(std::vector<std::uint8_t>(1 << 20, 7)));
    if (made) ::_exit(6);
    const std::string m = made.error().message();
    // The error must name the state file inside the project folder.
    const bool named = m.find("File too large at path \"" + (folder / "state-a.luf").string() + "\"") != std::string::npos;
    ::_exit(named ? 0 : 3);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Without the ignored signal, SIGXFSZ would kill the child and this fails with the signal
  // number.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // A failed save must leave no file beginning with ".tmp" in the project folder.
  for (const auto& e : fs::directory_iterator(folder)) EXPECT_FALSE(e.path().filename().string().starts_with(".tmp"));
}

TEST(EntryBinary, VersionHelpAndBadArguments) {
  TempDir dir;
  // The data folder must stay absent, which the check at the end proves.
  const std::vector<std::string> env{"XDG_DATA_HOME=" + (dir.path() / "data").string()};
  const Spawned version = spawn_lurafe({"--version"}, env, dir.path());
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "lurafe 1.0.21\n");
  const Spawned shortv = spawn_lurafe({"-V"}, env, dir.path());
  EXPECT_EQ(shortv.out, "lurafe 1.0.21\n");
  const Spawned help = spawn_lurafe({"-h"}, env, dir.path());
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, help_text());
  const Spawned bogus = spawn_lurafe({"--bogus"}, env, dir.path());
  EXPECT_EQ(bogus.code, 2);
  EXPECT_TRUE(bogus.out.empty());
  EXPECT_THAT(bogus.err, HasSubstr("unexpected argument '--bogus'"));
  // None of these reached the logging set-up.
  EXPECT_FALSE(fs::exists(dir.path() / "data"));
}

// LURAFE_TEST_PANIC would panic if the start went past the helper check, and "--bogus" would give
// exit code 2. Exit code 0 with both outputs empty shows that the entry returned first.
TEST(EntryBinary, BrowserHelperStartsNothing) {
  TempDir dir;
  const std::vector<std::string> env{"XDG_DATA_HOME=" + (dir.path() / "data").string(),
                                     "LURAFE_TEST_PANIC=must not be reached"};
  const Spawned run = spawn_lurafe({"--lang=en", "--type=renderer", "--bogus"}, env, dir.path());
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(run.out.empty());
  EXPECT_TRUE(run.err.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "data"));
}

TEST(EntryBinary, PanicLogsShowsTheBoxAndExitsWithOne) {
  TempDir dir;
  const fs::path dialog = dir.path() / "dialog";
  const std::vector<std::string> env{"XDG_DATA_HOME=" + (dir.path() / "data").string(),
                                     "LURAFE_TEST_PANIC=the <b>test</b> panic", "LURAFE_TEST_DIALOG_LOG=" + dialog.string(),
                                     "NO_COLOR=1", "LURAFE_LOG=info,bad=loud"};
  const Spawned run = spawn_lurafe({}, env, dir.path());
  EXPECT_THAT(run.err, HasSubstr("ignoring `bad=loud`: invalid level filter: "));
  // A panic ends the process with exit code 1.
  EXPECT_EQ(run.code, 1);
  const std::string trace = read_text(dir.path() / "data/net.lurafe.desktop/logs/lurafe-trace.log");
  EXPECT_THAT(trace, HasSubstr(" INFO lurafe_app::entry: starting version=\"1.0.21\"\n"));
  // The path may carry any number of "../" prefixes, depending on where the build ran. The markup
  // in the message is written as given, not escaped.
  EXPECT_THAT(trace, testing::ContainsRegex("ERROR lurafe::panic: Lurafe panicked msg=the <b>test</b> panic "
                                            "location=(\\.\\./)*src/app/entry\\.cpp:[0-9]+\n"));
  // The line number is replaced with N, so the test does not depend on where the panic call sits
  // in entry.cpp.
  const std::string shown = std::regex_replace(read_text(dialog), std::regex("at (\\.\\./)*src/app/entry\\.cpp:[0-9]+\n"),
                                                "at src/app/entry.cpp:N\n");
  // The dialog log ends with a NUL byte after the text.
  EXPECT_EQ(shown, std::string("Lurafe has stopped\nSomething went wrong and Lurafe needs to close.\n\n"
                               "the <b>test</b> panic\n\nat src/app/entry.cpp:N\n") + '\0');
  // The previous report and the box text on standard error too.
  EXPECT_THAT(run.err, testing::ContainsRegex("panicked at (\\.\\./)*src/app/entry\\.cpp:[0-9]+: the <b>test</b> panic"));
  EXPECT_THAT(run.err, HasSubstr("Lurafe has stopped\nSomething went wrong"));
}

// The context thread throws the integer 42. With no text and no location, the panic is reported as
// "unknown panic" at "<unknown>", in both the log and the dialog.
TEST(EntryBinary, NonTextPayloadOnTheContextThreadIsAnUnknownPanic) {
  TempDir dir;
  const fs::path dialog = dir.path() / "dialog";
  const std::vector<std::string> env{"XDG_DATA_HOME=" + (dir.path() / "data").string(), "LURAFE_TEST_PANIC_THROW=1",
                                     "LURAFE_TEST_DIALOG_LOG=" + dialog.string()};
  const Spawned run = spawn_lurafe({}, env, dir.path());
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(read_text(dir.path() / "data/net.lurafe.desktop/logs/lurafe-trace.log"),
              HasSubstr("Lurafe panicked msg=unknown panic location=<unknown>\n"));
  EXPECT_THAT(read_text(dialog), HasSubstr("close.\n\nunknown panic\n\nat <unknown>\n"));
}

}  // namespace
}  // namespace lurafe::app
