// The font set kept in the fonts folder, its refresh from the translation service's catalogue at start,
// and the download of a family's faces from that catalogue into the folder.
//
// Files in the fonts folder: "index.json" (the kept set, written through "index.json.partial.<random>"
// and renamed into place), the face files named by the set's `file`, and "<file>.part" while a face
// is being written.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "fonts/font_set.h"
#include "fonts/system.h"
#include "runtime/task.h"
#include "wire/records/results.h"

namespace lurafe::fonts {

// Limits on what the catalogue may send.
inline constexpr std::size_t kMaxIndexBytes = std::size_t{4} << 20;
inline constexpr std::uint64_t kMaxFaceBytes = std::uint64_t{256} << 20;
inline constexpr std::chrono::seconds kIndexTimeout{30};
inline constexpr std::chrono::seconds kFaceTimeout{1200};

// What the fonts need of the translation service's HTTP client: a GET of one address of the catalogue.
// The service client implements it over its gateway (`cloud/font_catalogue.h`); this library never
// talks HTTP itself. `on_chunk` is called with every piece of the body as it comes (on any thread, one
// call at a time, never after the call has ended); an error it returns stops the transfer and is the
// result. `timeout` runs from the start of the connection to the end of the body; a body of more than
// `max_bytes` fails. A status of 400 to 599 fails the call with the status; any other status is
// success. Abandoning the call (cancelling its task) stops the transfer.
class CatalogueClient {
 public:
  virtual ~CatalogueClient() = default;
  // The service's origin, never ending in "/".
  virtual std::string base_address() const = 0;
  virtual runtime::Task<Result<void, Error>> get(
      std::string url, std::chrono::seconds timeout, std::uint64_t max_bytes,
      std::function<Result<void, Error>(std::span<const std::uint8_t>)> on_chunk) = 0;
};

// The kept set of the folder, or none (missing, unreadable, failing its checks); nothing is reported.
std::optional<FontSet> load_from_dir(const std::filesystem::path& folder);
// Keeps the set in the folder (made when missing).
Result<void, Error> save(const FontSet& set, const std::filesystem::path& folder);

// The set the renderer starts on: the kept one when the folder has one, else the built-in one.
SharedFontSet starting_font_set(const std::optional<std::filesystem::path>& folder);

inline constexpr std::string_view kRefreshLogTarget = "lurafe_app::app";

// The start-up refresh: fetches the catalogue's index, and when it is a valid set different from the
// current one, keeps it in the folder (when there is one) and installs it with its registry built in
// advance. Logs one event: information "font set refreshed from <host>" with `changed`, or the warning
// "font set not refreshed; the one kept is used" with the error chain. `client` is the client, or why
// none could be made.
runtime::Task<void> refresh_font_set(FontSystem& system, Result<std::shared_ptr<CatalogueClient>, Error> client,
                                     std::string_view host);

// How far a family's download is: `family` as asked, `file`, and `received` of `total` (both
// saturating at 4294967295).
using FontDownload = wire::FontDownload;
using DownloadProgress = std::function<void(const FontDownload&)>;

// One face from the catalogue: "{base}/fonts/{file}", its size and then its SHA-256 checked. The
// read stops as soon as more than the set's size came. `on_chunk` gets the bytes received so far.
runtime::Task<Result<std::vector<std::uint8_t>, Error>> fetch_font_file(CatalogueClient& client, const SetFace& face,
                                                                       std::function<void(std::uint64_t)> on_chunk);

struct DownloadOptions {
  // Without a face to fetch, succeed even when there is no fonts folder (the provisioning); the
  // command reports the missing folder first either way.
  bool folder_only_when_fetching = false;
};

// Fetches, checks, keeps and registers the faces of the family that are not on this computer yet.
// Downloads into one folder run one at a time; what is present is worked out again after the wait.
runtime::Task<Result<void, Error>> download_family(FontSystem& system, CatalogueClient* client, std::string family,
                                                   DownloadProgress progress, DownloadOptions options = {});

// The registry operation behind a download: "font resource operation failed" with the cause.
runtime::Task<Result<void, Error>> add_downloaded_face(FontSystem& system, std::string file,
                                                       std::vector<std::uint8_t> bytes);

}  // namespace lurafe::fonts
