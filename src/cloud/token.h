// The reader's per-user files and the stored sign-in token.
//
// The application-data folder is the roaming one ($XDG_CONFIG_HOME/net.lurafe.desktop). The token file
// "device-token" holds the bare token as UTF-8 text and nothing else; it is the reader's credential, so
// it is kept readable by its owner only (0600, in a folder of mode 0700), replaced atomically (a
// temporary file, flushed, renamed over it), never read or written through a symbolic link, and its
// content lives in memory only in a wiped SecretString.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/secret.h"
#include "cloud/gateway.h"

namespace lurafe::cloud {

// The identifier folder of every per-user file.
inline constexpr std::string_view kAppIdentifier = "net.lurafe.desktop";
inline constexpr std::string_view kTokenFileName = "device-token";
// A token file longer than this is not a token; it is refused before it is read.
inline constexpr std::size_t kMaxTokenFileSize = 64 * 1024;

// The application-data folder joined with `name`, or "no app data folder on this system". Creates
// nothing.
Result<std::filesystem::path, Error> app_data_path(std::string_view name);

// The token in the file at `path` (white space at both ends is not part of it), or none when the file
// is missing, empty or only white space. A symbolic link, a file that is not a regular file, text that
// is not UTF-8 or a file larger than kMaxTokenFileSize fails. A file that others may read is tightened
// to 0600 (with a warning) before it is read.
Result<std::optional<SecretString>, Error> read_token_file(const std::filesystem::path& path);
// Replaces the file at `path` with the token (0600), creating its folder (0700) when missing. A
// symbolic link in its place is refused and left alone.
Result<void, Error> write_token_file(const std::filesystem::path& path, std::string_view token);
// Removes the file; a missing file is success.
Result<void, Error> delete_token_file(const std::filesystem::path& path);

// The same at app_data_path("device-token").
Result<std::optional<SecretString>, Error> read_token_file();
Result<void, Error> write_token_file(std::string_view token);
Result<void, Error> delete_token_file();

// The three token changes of a Gateway. `load_stored_token` runs at start-up on a Gateway nobody
// shares yet; the other two run under the context's gateway lock held for writing.
//
// The Gateway with the stored token in its slot (or none when none is stored); on failure the Gateway
// is given up and the caller goes on with a fresh one.
Result<Gateway, Error> load_stored_token(Gateway gateway);
// Writes the file first; only when that succeeded does the token replace the held one.
Result<void, Error> save_token(Gateway& gateway, SecretString token);
// Clears the held token, then removes the file; the slot stays empty even when removing fails.
Result<void, Error> forget_token(Gateway& gateway);
// forget_token, but only while the Gateway still holds `refused`: a token saved by a sign-in after the
// service refused an older one is kept, with its file. False when nothing was forgotten.
Result<bool, Error> forget_refused_token(Gateway& gateway, const SecretString& refused);

}  // namespace lurafe::cloud
