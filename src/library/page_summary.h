// The short account of one page that the page list shows and the shelf adds up: label, size, artwork,
// layer and text counts, and whether the page was read, cleaned, translated, blocked or priced over the
// reader's allowance, for one edition language. Computed from a snapshot; reads components only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scene/error.h"
#include "scene/state/snapshot.h"
#include "wire/json_writer.h"

namespace lurafe::project {

using record::BlobId;
using record::EntityId;

struct PageSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const PageSize&, const PageSize&) = default;
};

struct ScriptMark {
  std::string file;
  std::string day;
  friend bool operator==(const ScriptMark&, const ScriptMark&) = default;
};

struct OrderCount {
  std::uint32_t lines = 0;
  std::uint32_t boxes = 0;
  friend bool operator==(const OrderCount&, const OrderCount&) = default;
};

struct NotPlacedView {
  std::string text;
  bool sfx = false;
  friend bool operator==(const NotPlacedView&, const NotPlacedView&) = default;
};

struct PageSummary {
  EntityId id;
  std::string label;
  PageSize size;
  std::optional<BlobId> source_asset;
  std::uint64_t layer_count = 0;
  bool translated = false;
  bool detected = false;
  std::uint64_t texts = 0;
  bool retouched = false;
  bool lines_deleted = false;
  bool blocked = false;
  bool blocked_refunded = true;
  std::optional<double> over_price;
  std::optional<std::string> over_what;
  std::uint64_t to_retouch = 0;
  std::optional<ScriptMark> script;
  std::optional<OrderCount> check_order;
  std::vector<NotPlacedView> not_placed;

  friend bool operator==(const PageSummary&, const PageSummary&) = default;

  // The summary of `page` for the edition `language`, or the first scene read that failed (a page
  // without its page record among them). Members of the edition's text group whose presented text
  // cannot be found are skipped.
  static scene::SceneResult<PageSummary> build(const scene::SceneSnapshot& snapshot, const EntityId& page,
                                               std::string_view language);

  // The interface's form: snake_case keys in field order, ids as text, a non-finite number as null.
  void write(wire::JsonWriter& w) const;
};

// Finished in that language: translated, or read and found without text.
inline bool counts_as_done(const PageSummary& s) noexcept { return s.translated || (s.detected && s.texts == 0); }

// The JSON text of `PageSummary::write`.
std::string to_json(const PageSummary& summary);

}  // namespace lurafe::project
