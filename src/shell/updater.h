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

}  // namespace lurafe::shell
