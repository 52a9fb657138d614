// Native file and folder choosers. The desktop runs zenity; test builds can put a scripted backend in
// its place (shell/scripted_dialogs.h). Calls block until the reader answers: run them off the
// runtime's threads.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace lurafe::shell {

// A named filter of file extensions (without dots), matched without regard to case.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
  bool operator==(const FileFilter&) const = default;
};

// The filters of the choosers, in the order they are offered.
std::vector<FileFilter> import_filters();  // "Images, archives, and PDF"
std::vector<FileFilter> script_filters();  // "Script"

struct FileRequest {
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool operator==(const FileRequest&) const = default;
};

// A save dialog: one filter of one extension and the suggested file name (extension included).
struct SaveRequest {
  std::string filter_name;
  std::string extension;
  std::string suggested_name;
  bool operator==(const SaveRequest&) const = default;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen files (at least one), or none when the reader cancelled.
  virtual Result<std::optional<std::vector<std::filesystem::path>>, Error> pick_files(const FileRequest& request) = 0;
  // The chosen folder, or none when the reader cancelled.
  virtual Result<std::optional<std::filesystem::path>, Error> pick_folder() = 0;
  // The path to save to, or none when the reader cancelled.
  virtual Result<std::optional<std::filesystem::path>, Error> save_file(const SaveRequest& request) = 0;
};

// zenity (or another program taking zenity's arguments): exit 0 answers, exit 1 is a cancel, anything
// else fails with the program's words.
std::unique_ptr<FileDialogs> zenity_dialogs(std::string program = "zenity");

// The arguments given to zenity after the program name.
std::vector<std::string> zenity_file_arguments(const FileRequest& request);
std::vector<std::string> zenity_folder_arguments();
std::vector<std::string> zenity_save_arguments(const SaveRequest& request);

}  // namespace lurafe::shell
