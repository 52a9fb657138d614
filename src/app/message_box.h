// The fatal message box: always on standard error, and as a zenity error dialog when a display exists.
// Tests select a recording backend.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lurafe::app {

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  // An error box with an OK button; blocks the calling thread until the reader closes it.
  virtual void show_error(std::string_view title, std::string_view text) = 0;
};

// Standard error, then `zenity --error` when DISPLAY or WAYLAND_DISPLAY is set. With LURAFE_TEST_HOOKS
// compiled in and LURAFE_TEST_DIALOG_LOG naming a file, the recording file backend instead of zenity.
std::unique_ptr<MessageBox> default_message_box();

// The zenity argument vector for an error box (the text is shown as it is, not as markup).
std::vector<std::string> zenity_error_arguments(std::string_view title, std::string_view text);

// Appends "<title>\n<text>\n" and a NUL line separator to a file (tests of the spawned binary).
class FileRecordingMessageBox : public MessageBox {
 public:
  explicit FileRecordingMessageBox(std::string path) : path_(std::move(path)) {}
  void show_error(std::string_view title, std::string_view text) override;

 private:
  std::string path_;
};

// Keeps what it was shown (unit tests).
class RecordingMessageBox : public MessageBox {
 public:
  struct Shown {
    std::string title;
    std::string text;
  };
  void show_error(std::string_view title, std::string_view text) override {
    shown.push_back({std::string(title), std::string(text)});
  }
  std::vector<Shown> shown;
};

}  // namespace lurafe::app
