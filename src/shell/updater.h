// Update checks: reads the feed, and downloads a package only to verify its minisign signature against
// the configured key. Nothing is ever installed without the reader asking for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/result.h"

namespace lurafe::shell {

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string date;
  std::string body;
  std::string url;
  std::string signature;  // Base64 of the package's .minisig file
};

// -1 when a < b, 0 when equal, 1 when a > b ("1.0.21" < "1.0.22" < "1.1.0"; a pre-release is lower).
int compare_versions(std::string_view a, std::string_view b);

// Parses a feed document; nothing when it names no package for this platform or no newer version.
Result<std::optional<UpdateInfo>, Error> parse_update_feed(std::string_view json_text, std::string_view current_version);

// Checks `package` against `signature_b64` (a .minisig file in Base64) and `pubkey_b64` (a minisign
// public key file in Base64) with the minisign tool.
Result<void, Error> verify_package(const std::filesystem::path& package, std::string_view signature_b64,
                                   std::string_view pubkey_b64);

// HTTPS GET (TLS verified); `on_chunk` gets the bytes as they arrive, `on_length` the announced length.
Result<void, Error> https_get(const std::string& url, const std::function<bool(std::string_view)>& on_chunk,
                              const std::function<void(std::uint64_t)>& on_length = {});

std::string base64_decode(std::string_view text);

// How a package is fetched: `https_get`, or a stand-in in tests.
using FetchFn = std::function<Result<void, Error>(const std::string& url, const std::function<bool(std::string_view)>& on_chunk,
                                                   const std::function<void(std::uint64_t)>& on_length)>;

// Progress of a download, as the page's updater events name it: "Started" (with the announced
// length, when there is one), "Progress" (a chunk's length), "Finished".
using UpdateEventFn = std::function<void(std::string_view event, std::optional<std::uint64_t> value)>;

// Downloads `update`'s package into `folder` and checks its signature against `pubkey_b64`. Answers
// the checked package's path; a failed download or a bad signature leaves no file behind. Installing
// it is the system package manager's job.
Result<std::filesystem::path, Error> download_update(const UpdateInfo& update, const std::filesystem::path& folder,
                                                     std::string_view pubkey_b64, const FetchFn& fetch,
                                                     const UpdateEventFn& on_event);

}  // namespace lurafe::shell
