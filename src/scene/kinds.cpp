/*
 * Checks the text syntax shared by every dotted identifier and keeps one copy, for the whole
 * process, of each built-in identifier text, so that DottedId can point at that copy instead of
 * allocating. The copies are built on the first call to shared_dotted_text, from the empty text
 * followed by the four kAll lists. The named built-in factories hand their constants to
 * DottedId::builtin, which checks them and then finds their shared copy.
 */
#include "scene/kinds.h"

#include <algorithm>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace lurafe::scene {

namespace {
// A byte allowed inside a dot-separated part: ASCII letters, digits, "_" and "-". The dot itself
// is handled by the caller.
bool part_byte(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
// The texts vector owns the strings, and by_text maps views of those same strings to their
// addresses. That map stays valid only while the vector never grows again after it is filled.
struct SharedTexts {
  std::vector<std::string> texts;
  std::unordered_map<std::string_view, const std::string*> by_text;
  SharedTexts() {
    // The empty text goes in first, so a moved-from DottedId can point at a shared empty copy as
    // well.
    texts.emplace_back();
    // Keys, relation kinds, region kinds and producers, in that order. If a text were repeated,
    // emplace would keep only its first copy in the map.
    for (auto list : {std::span<const std::string_view>(keys::kAll), std::span<const std::string_view>(relation_kinds::kAll),
                      std::span<const std::string_view>(region_kinds::kAll), std::span<const std::string_view>(producers::kAll)})
      for (std::string_view t : list) texts.emplace_back(t);
    // Filled only now: the strings no longer move.
    for (const std::string& t : texts) by_text.emplace(t, &t);
  }
};
}  // namespace

const std::string* shared_dotted_text(std::string_view text) noexcept {
  // A function-local static, so the table is built once, on the first lookup from any thread, and
  // is never freed.
  static const SharedTexts shared;
  const auto it = shared.by_text.find(text);
  return it == shared.by_text.end() ? nullptr : it->second;
}

// Walks the bytes once and counts the length of the current part. A dot ends a part, and that part
// must not be empty. For example, "a..b" fails at its second dot, ".a" fails at its first byte,
// and "a.b." fails at the end check because its last part is empty.
bool validate_component_key_text(std::string_view text, bool require_dot) noexcept {
  if (text.empty()) return false;
  bool dot = false;
  std::size_t part_len = 0;
  for (unsigned char c : text) {
    if (c == '.') {
      if (part_len == 0) return false;
      dot = true;
      part_len = 0;
    } else if (part_byte(c)) {
      ++part_len;
    } else {
      return false;  // NUL, blanks, other punctuation and every non-ASCII byte
    }
  }
  // Catches the empty last part of a trailing dot. Input with no dot at all reaches this check
  // with part_len equal to its full length.
  if (part_len == 0) return false;
  // "single" has no dot, so it passes only when require_dot is false.
  return dot || !require_dot;
}

bool is_dotted_id(std::string_view text) noexcept {
  // The length limit is checked first, so a text longer than 255 bytes is rejected without
  // scanning it.
  return text.size() <= kMaxComponentKeyLen && validate_component_key_text(text, true);
}

SceneResult<void> validate_dotted_id(std::string_view text, std::string_view label) {
  if (is_dotted_id(text)) return {};
  return unexpected(SceneError::invalid(fmt::format("invalid {}: {}", label, text)));
}

namespace relation_kinds {
// Each call builds a new RelationKind, but it holds the shared built-in copy, so no string is
// allocated.
RelationKind presents() { return RelationKind::builtin(kPresents); }
RelationKind fits_to() { return RelationKind::builtin(kFitsTo); }
RelationKind flows_in() { return RelationKind::builtin(kFlowsIn); }
RelationKind recognized_from() { return RelationKind::builtin(kRecognizedFrom); }
RelationKind inside() { return RelationKind::builtin(kInside); }
// Four of the five built-in relation kinds. inside is the one left out, so a source may have
// several of it.
bool is_single_valued(std::string_view kind) noexcept {
  return kind == kPresents || kind == kFitsTo || kind == kFlowsIn || kind == kRecognizedFrom;
}
}  // namespace relation_kinds

namespace region_kinds {
RegionKind bubble() { return RegionKind::builtin(kBubble); }
RegionKind text() { return RegionKind::builtin(kText); }
RegionKind mask() { return RegionKind::builtin(kMask); }
RegionKind sfx() { return RegionKind::builtin(kSfx); }
RegionKind panel() { return RegionKind::builtin(kPanel); }
RegionKind unknown() { return RegionKind::builtin(kUnknown); }
}  // namespace region_kinds

namespace producers {
ProducerId detection() { return ProducerId::builtin(kDetection); }
ProducerId ocr() { return ProducerId::builtin(kOcr); }
ProducerId inpainting() { return ProducerId::builtin(kInpainting); }
}  // namespace producers

}  // namespace lurafe::scene
