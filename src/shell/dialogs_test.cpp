/*
 * Checks the chooser layer three ways: the argument builders against exact zenity argument lists,
 * the zenity backend against a script that records its arguments and replies as told, and the
 * scripted backend that answers queued replies in order while recording each request. The zenity
 * cases share one script, so each reply must be set with answer before the call that reads it.
 */
#include "shell/dialogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/test_support.h"
#include "shell/scripted_dialogs.h"

namespace lurafe::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Each extension becomes a glob with both cases of every letter in brackets, while digits stay as
// they are, so "x7" gives *.[xX]7. A multiple request adds --multiple and a separator, and the
// save puts the suggested name, non-ASCII included, into --filename unchanged.
TEST(FileDialogs, FiltersInOrderAndZenityArguments) {
  ASSERT_EQ(import_filters().size(), 1u);
  EXPECT_EQ(import_filters()[0].name, "Images, archives, and PDF");
  EXPECT_THAT(import_filters()[0].extensions, ElementsAre("png", "jpg", "jpeg", "webp", "cbz", "zip", "rar", "pdf"));
  EXPECT_EQ(script_filters(), (std::vector<FileFilter>{{"Script", {"txt"}}}));
  EXPECT_THAT(zenity_file_arguments(FileRequest{script_filters(), false}),
              ElementsAre("--file-selection", "--modal", "--file-filter=Script | *.[tT][xX][tT]"));
  const auto multi = zenity_file_arguments(FileRequest{{{"Two", {"png", "x7"}}}, true});
  EXPECT_THAT(multi, ElementsAre("--file-selection", "--modal", "--multiple", "--separator=\x1e",
                                 "--file-filter=Two | *.[pP][nN][gG] *.[xX]7"));
  EXPECT_THAT(zenity_folder_arguments(), ElementsAre("--file-selection", "--modal", "--directory"));
  EXPECT_THAT(zenity_save_arguments(SaveRequest{"Comic Book Archive", "cbz", "Vol · 日本語 - 001.cbz"}),
              ElementsAre("--file-selection", "--modal", "--save", "--confirm-overwrite",
                          "--filename=Vol · 日本語 - 001.cbz", "--file-filter=Comic Book Archive | *.[cC][bB][zZ]"));
}

// A stand-in for zenity: records its arguments, prints what the test asks for and exits with its code.
class FakeZenity {
 public:
  // The script writes one argument per line to args, prints out, always writes a warning to
  // standard error and exits with the number in code. args is rewritten on each run, so args()
  // shows only the latest call. chmod makes the script runnable by path.
  FakeZenity() {
    script_ = dir_.path() / "zenity";
    std::ofstream(script_) << "#!/bin/sh\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir_.path() / "args").string() << "'\n"
                              "cat '" << (dir_.path() / "out").string() << "'\n"
                              "echo 'Gtk-WARNING: no display' >&2\n"
                              "exit $(cat '" << (dir_.path() / "code").string() << "')\n";
    ::chmod(script_.c_str(), 0700);
  }
  // The reply is written in binary, so separators and newlines inside it reach the caller byte for
  // byte.
  void answer(const std::string& out, int code) {
    std::ofstream(dir_.path() / "out", std::ios::binary) << out;
    std::ofstream(dir_.path() / "code") << code;
  }
  std::string args() const { return test::read_text(dir_.path() / "args"); }
  std::string program() const { return script_.string(); }

 private:
  test::TempDir dir_{"lurafe-zenity"};
  fs::path script_;
};

TEST(FileDialogs, ZenityAnswersCancelsAndFailures) {
  FakeZenity zenity;
  auto dialogs = zenity_dialogs(zenity.program());
  // Paths are split on \x1e and only the final newline is trimmed, so the newline inside
  // "line\nbreak.cbz" stays part of the second path.
  zenity.answer("/a/b.png\x1e/c/line\nbreak.cbz\n", 0);
  auto files = dialogs->pick_files(FileRequest{import_filters(), true});
  ASSERT_TRUE(files);
  ASSERT_TRUE(files->has_value());
  EXPECT_THAT(**files, ElementsAre(fs::path("/a/b.png"), fs::path("/c/line\nbreak.cbz")));
  EXPECT_THAT(zenity.args(), ::testing::HasSubstr("--multiple\n"));

  zenity.answer("", 1);
  auto cancelled = dialogs->pick_files(FileRequest{import_filters(), true});
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->has_value());
  auto no_folder = dialogs->pick_folder();
  ASSERT_TRUE(no_folder);
  EXPECT_FALSE(no_folder->has_value());

  zenity.answer("/books/vol 1\n", 0);
  auto folder = dialogs->pick_folder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(**folder, fs::path("/books/vol 1"));
  EXPECT_EQ(zenity.args(), "--file-selection\n--modal\n--directory\n");

  // Exit 5 is neither an answer nor a cancel, so the error carries what the script printed to
  // standard error.
  zenity.answer("", 5);
  auto failed = dialogs->pick_folder();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "the " + zenity.program() + " dialog failed: Gtk-WARNING: no display");

  // A program that cannot be started fails; it does not read as a cancel.
  auto missing = zenity_dialogs("/nonexistent/zenity")->pick_folder();
  ASSERT_FALSE(missing);

  // A save answers the one path typed or chosen, exactly as given; a cancel is none.
  zenity.answer("/books/Vol · English.pdf\n", 0);
  auto saved = dialogs->save_file(SaveRequest{"PDF document", "pdf", "Vol · English.pdf"});
  ASSERT_TRUE(saved && saved->has_value());
  EXPECT_EQ(**saved, fs::path("/books/Vol · English.pdf"));
  EXPECT_THAT(zenity.args(), ::testing::HasSubstr("--save\n--confirm-overwrite\n--filename=Vol · English.pdf\n"));
  zenity.answer("", 1);
  auto no_save = dialogs->save_file(SaveRequest{"PDF document", "pdf", "x.pdf"});
  ASSERT_TRUE(no_save);
  EXPECT_FALSE(no_save->has_value());
}

// Replies are taken in push order whichever call consumes them: the files go to pick_files, the
// Cancel to pick_folder and the Error to the second pick_files. An empty queue answers a cancel.
TEST(FileDialogs, ScriptedBackendAnswersInOrder) {
  ScriptedDialogs dialogs;
  dialogs.push(std::vector<fs::path>{"/x/a.png", "/x/b.png"});
  dialogs.push(ScriptedDialogs::Cancel{});
  dialogs.push(Error("no display"));
  auto first = dialogs.pick_files(FileRequest{import_filters(), true});
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ((*first)->size(), 2u);
  auto second = dialogs.pick_folder();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());
  EXPECT_FALSE(dialogs.pick_files(FileRequest{script_filters(), false}));
  auto unscripted = dialogs.pick_folder();
  ASSERT_TRUE(unscripted);
  EXPECT_FALSE(unscripted->has_value());
  // There is one entry per pick call, with nullopt for a folder pick since it takes no request.
  const auto requests = dialogs.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0], (FileRequest{import_filters(), true}));
  EXPECT_EQ(requests[1], std::nullopt);
  EXPECT_EQ(requests[2], (FileRequest{script_filters(), false}));

  // Saves are recorded on their own; an unscripted one is a cancel.
  dialogs.push(std::vector<fs::path>{"/x/out.cbz"});
  // The save consumes the list pushed just before it. Saves are recorded only in save_requests, so
  // requests() stays at four.
  auto save = dialogs.save_file(SaveRequest{"Comic Book Archive", "cbz", "P · English.cbz"});
  ASSERT_TRUE(save && save->has_value());
  EXPECT_EQ(**save, fs::path("/x/out.cbz"));
  auto unscripted_save = dialogs.save_file(SaveRequest{"PNG image", "png", "1.png"});
  ASSERT_TRUE(unscripted_save);
  EXPECT_FALSE(unscripted_save->has_value());
  EXPECT_EQ(dialogs.save_requests(), (std::vector<SaveRequest>{{"Comic Book Archive", "cbz", "P · English.cbz"},
                                                               {"PNG image", "png", "1.png"}}));
  EXPECT_EQ(dialogs.requests().size(), 4u);
}

}  // namespace
}  // namespace lurafe::shell
