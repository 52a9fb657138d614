// The process entry: tells a browser helper process ("--type=...") from the application, then prepares
// the application process (command line, panic hook, logging), builds the generated context on a thread
// with an 8 MiB stack and runs the application on the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lurafe::app {

inline constexpr std::string_view kProgramName = "lurafe";
inline constexpr std::string_view kProgramVersion = "1.0.21";
inline constexpr std::string_view kProgramDescription = "Manga translation tools";
inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// True when an argument (the program path included) starts with "--type=".
bool is_browser_subprocess(const std::vector<std::string>& args);

// The command line: no options of its own, only help and version.
struct CliOutcome {
  int exit_code = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};
// nullopt: go on with the start. Otherwise print the texts and end with the code.
std::optional<CliOutcome> parse_command_line(const std::vector<std::string>& args);
std::string help_text();

// Runs the whole entry; the return value is the process exit code.
int run_entry(int argc, char** argv);

}  // namespace lurafe::app
