// The file and folder choosers the commands show: zenity in the application, a scripted backend in the
// tests. A chooser blocks until the reader answers, so it runs on the blocking pool and is awaited.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/call.h"
#include "base/error.h"
#include "base/result.h"
#include "runtime/task.h"
#include "shell/dialogs.h"

namespace lurafe::app::commands {

struct Dialogs {
  static constexpr std::string_view kStateTypeName = "lurafe_app::commands::dialogs::Dialogs";
  std::shared_ptr<shell::FileDialogs> backend;
};

// The chosen files, or none when the reader cancelled.
runtime::Task<Result<std::optional<std::vector<std::filesystem::path>>, Error>> choose_files(AppHandle& app,
                                                                                             shell::FileRequest request);
// The chosen folder, or none when the reader cancelled.
runtime::Task<Result<std::optional<std::filesystem::path>, Error>> choose_folder(AppHandle& app);
// The path to save to, or none when the reader cancelled.
runtime::Task<Result<std::optional<std::filesystem::path>, Error>> choose_save_file(AppHandle& app,
                                                                                   shell::SaveRequest request);

}  // namespace lurafe::app::commands
