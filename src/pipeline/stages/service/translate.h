// The translation request of one page: the lines with the glossary, the translations of up to two
// earlier pages and the translator's notes, the page as a picture, sent to the service under the
// page's service page id; the reply's texts matched back to the lines.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cloud/results.h"
#include "pipeline/stages/cloud_steps.h"
#include "pipeline/stages/service/registration.h"
#include "runtime/task.h"
#include "scene/state/snapshot.h"
#include "wire/translate_request.h"

namespace lurafe::pipeline::stages::service {

// The longer side of the picture sent with a translation.
inline constexpr std::uint32_t kPictureSide = 768;

// The texts of the entities' translations that are not blank (trimmed of Unicode white space), in
// order and untrimmed; entities whose translation is missing or unreadable are passed over.
std::vector<std::string> non_blank_translations(const scene::SceneSnapshot& snapshot,
                                                std::span<const scene::EntityRef> entities);

// The translations in `language` of the nearest two earlier pages that have any, the farther page
// first; empty for the first page or a page outside the page order. Never fails.
std::vector<std::string> collect_recent_page_lines(const scene::SceneSnapshot& snapshot, const EntityId& page,
                                                   std::string_view language);

// The request part: glossary (at most 200 terms, byte order), recent context, notes, and the lines
// numbered from 1.
wire::TranslateRequest build_request(const scene::SceneSnapshot& snapshot, std::span<const wire::Glossary> glossaries,
                                     const EntityId& page, std::string_view language,
                                     std::span<const SourceLine> lines);

// The picture: the shown page fitted to 768 pixels (Lanczos-3), as PNG in its own layout.
Result<Bytes, Error> page_picture(const page::DecodedImage& shown);

// Reads a reply id: an optional "+", then decimal digits only, fitting 64 bits.
std::optional<std::uint64_t> read_line_id(std::string_view id);

// One entry per line: the reply's texts by id (1 to the number of lines), trimmed, in the target's
// lettering case; blank texts are skipped, a later text with the same id wins.
std::vector<std::optional<std::string>> match_translations(std::span<const cloud::TranslatedLine> reply,
                                                           std::size_t lines, std::string_view language);

struct PageTranslationRequest {
  std::shared_ptr<const scene::SceneSnapshot> snapshot;
  EntityId page;
  Image image;
  std::string language;
  std::vector<SourceLine> lines;
  std::string model;
  std::uint32_t agree = 0;
  bool line_scope = false;
  bool resume = false;
};

// The whole request (nothing at all without lines). A page the service no longer holds is registered
// again once and the call repeated; a second expiry is the error.
runtime::Task<Result<PageTranslation, Error>> translate_page_lines(PageTranslationRequest request);

}  // namespace lurafe::pipeline::stages::service
