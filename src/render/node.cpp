/*
 * Turns one layer's content into a retained node and keeps such nodes across passes.
 * render_layer_job checks an image against its stored and display sizes and builds its raster
 * resource, or draws lettering after reading the font change count. The node's size is the image's
 * byte count or text_node_size. NodeCache maps a 32-byte page-and-layer key to the node and the
 * pass that last used it. A caller locks the cache, calls begin_pass, tries reuse_node, and on a
 * miss renders and calls insert_node with the same pass. collect_font_requests gathers the
 * distinct fonts that the lettering contents name.
 */
#include "render/node.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <tuple>

#include "render/image_cache.h"

namespace lurafe::render {

namespace {

// Clamps at the maximum instead of wrapping, so an overflowing byte total stays at the top and
// still exceeds any budget; max-1 plus 5 gives max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
// Clamps at zero, so subtracting a node's size from a total that was clamped earlier never wraps
// to a huge value.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return b > a ? 0 : a - b; }

std::string size_text(std::uint32_t w, std::uint32_t h) { return fmt::format("({}, {})", w, h); }

}  // namespace

// An image node's rectangle starts at the origin and spans its raster's pixel size; any other
// output is lettering, whose ink box is returned as is.
RectF RetainedNode::content_rect() const {
  if (const auto* image = std::get_if<ImageNode>(&output))
    return RectF{0, 0, static_cast<float>(image->raster.width), static_cast<float>(image->raster.height)};
  return std::get<RenderedText>(output).ink_box;
}

const std::vector<FrameNotice>& RetainedNode::notices() const {
  // The static empty list keeps the returned reference valid for image nodes, which carry no
  // notices.
  static const std::vector<FrameNotice> none;
  if (const auto* text = std::get_if<RenderedText>(&output)) return text->notices;
  return none;
}

// Starts from the subset bytes and adds, per run, the run struct, its glyph array and its 16-bit
// coordinates; a run with 3 glyphs and 2 coordinates adds sizeof(run) + 3*sizeof(PreparedGlyph) +
// 4. With no runs, only the subsets count.
std::uint64_t text_node_size(const RenderedText& text) {
  std::uint64_t size = text.subsets.subset_bytes;
  if (text.glyph_runs) {
    for (const raster::PreparedGlyphRun& run : *text.glyph_runs) {
      size = saturating_add(size, sizeof(run));
      size = saturating_add(size, run.glyphs.size() * sizeof(raster::PreparedGlyph));
      size = saturating_add(size, run.normalized_coords.size() * sizeof(std::int16_t));
    }
  }
  return size;
}

NodeKey node_key(const record::EntityId& page, const record::EntityId& layer) {
  NodeKey key{};
  const auto& a = page.bytes();
  const auto& b = layer.bytes();
  // Page bytes fill the first 16 bytes and layer bytes the last 16, so the map orders entries by
  // page, then by layer.
  std::memcpy(key.data(), a.data(), 16);
  std::memcpy(key.data() + 16, b.data(), 16);
  return key;
}

// Passes start at 1 and only grow, even across clear, so a stamp from an earlier pass never equals
// the current one.
std::uint64_t NodeCache::begin_pass(const Guard&) { return ++tick_; }

SharedNode NodeCache::reuse_node(const Guard&, const NodeKey& key, const LayerContent& content, std::uint64_t pass,
                                 std::uint64_t font_changes) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  const RetainedNode& node = *it->second.node;
  // A key, content or font-count mismatch returns null without touching the entry; the caller then
  // renders anew, and insert_node replaces the entry.
  if (!same_content(node.content, content)) return nullptr;
  if (node.is_text() && node.font_changes != font_changes) return nullptr;
  // The stamp shields this entry from eviction by later inserts in the same pass.
  it->second.stamp = pass;
  return it->second.node;
}

void NodeCache::insert_node(const Guard&, const NodeKey& key, SharedNode node, std::uint64_t pass) {
  // A cache with zero entries stores nothing, and a null node is dropped.
  if (max_entries_ == 0 || !node) return;
  bytes_ = saturating_add(bytes_, node->size);
  auto [it, inserted] = entries_.try_emplace(key);
  // When the key already held a node, that node's size is taken back, so bytes_ stays the sum of
  // the sizes held.
  if (!inserted) bytes_ = saturating_sub(bytes_, it->second.node->size);
  it->second = Entry{std::move(node), pass};
  while (entries_.size() > max_entries_ || bytes_ > budget_) {
    // Each round scans from the map's start, so the lowest keys not stamped with this pass go
    // first, whatever their age.
    auto victim = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.second.stamp != pass; });
    // The running pass's own nodes stay, so a page larger than the bounds still renders whole.
    if (victim == entries_.end()) break;
    bytes_ = saturating_sub(bytes_, victim->second.node->size);
    entries_.erase(victim);
  }
}

// tick_ is left alone so passes after a clear stay distinct from earlier ones.
void NodeCache::clear(const Guard&) {
  entries_.clear();
  bytes_ = 0;
}

NodeCache::Stats NodeCache::stats(const Guard&) const { return {entries_.size(), bytes_, tick_}; }

RendererResult<RetainedNode> render_layer_job(const LayerContent& content, const fonts::FontSystem& fonts,
                                              const ImageMap& images) {
  RetainedNode node;
  // Kept so reuse_node can compare later content against it.
  node.content = content;
  if (const auto* source = std::get_if<ImageSource>(&content)) {
    auto it = images.find(source->blob);
    if (it == images.end() || !it->second)
      return unexpected(RendererError::invalid_input(fmt::format("image blob {} was not loaded", source->blob.to_string())));
    const EncodedImage& image = *it->second;
    // Each size that is given must equal the decoded width and height exactly; stored (640, 480)
    // against a 640x400 image fails here.
    if (source->stored_size && ((*source->stored_size)[0] != image.width || (*source->stored_size)[1] != image.height))
      return unexpected(RendererError::invalid_input(
          fmt::format("blob {} decoded as {}x{}, expected {}", source->blob.to_string(), image.width, image.height,
                      size_text((*source->stored_size)[0], (*source->stored_size)[1]))));
    if (source->display_size && ((*source->display_size)[0] != image.width || (*source->display_size)[1] != image.height))
      return unexpected(RendererError::invalid_input(
          fmt::format("base image blob {} is {}x{}, expected {}", source->blob.to_string(), image.width, image.height,
                      size_text((*source->display_size)[0], (*source->display_size)[1]))));
    const std::uint32_t width = source->display_size ? (*source->display_size)[0] : image.width;
    const std::uint32_t height = source->display_size ? (*source->display_size)[1] : image.height;
    // The one hash of the image's bytes: the frames that show this node reuse the id.
    auto raster = raster::encoded_raster_resource(source->media_type, width, height, image.bytes);
    if (!raster) return unexpected(RendererError::backend(Error(raster.error().to_string())));
    // Only the encoded bytes count against the budget; null bytes count as 0.
    node.size = image.bytes ? image.bytes->size() : 0;
    node.output = ImageNode{std::move(raster).value()};
    return node;
  }
  const TextElement& element = *std::get<SharedTextElement>(content);
  // Read before drawing: a face that arrives while this runs makes the node stale, never current.
  node.font_changes = fonts.change_count();
  RenderedText text = LURAFE_TRY(text_renderer::render_text_layer(element, fonts));
  node.size = text_node_size(text);
  node.output = std::move(text);
  return node;
}

// Walks the contents in order, skipping non-lettering and null elements, and offers each element's
// preferred font and then its families. Duplicates are keyed by the ASCII-lowercased family, the
// weight's exact bit pattern, and the style with 3 folded into 0.
std::vector<FontRequest> collect_font_requests(const std::vector<const LayerContent*>& contents) {
  std::vector<FontRequest> out;
  std::set<std::tuple<std::string, std::uint32_t, std::uint8_t>> seen;
  for (const LayerContent* content : contents) {
    const auto* text = std::get_if<SharedTextElement>(content);
    if (!text || !*text) continue;
    const TextElement& element = **text;
    // A missing weight means 400, and a missing style means 3.
    const float weight = static_cast<float>(element.font_weight.value_or(400));
    const std::uint8_t style = element.font_style ? static_cast<std::uint8_t>(*element.font_style) : 3;
    std::uint32_t weight_bits = 0;
    std::memcpy(&weight_bits, &weight, sizeof weight_bits);
    auto consider = [&](const std::string& family) {
      std::string lowered = family;
      for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      // The first spelling and style seen win: "Inter" then "INTER" at weight 400 yield one
      // request for "Inter", and style 0 merges with no style.
      if (seen.emplace(std::move(lowered), weight_bits, style == 3 ? 0 : style).second)
        out.push_back(FontRequest{family, weight, style});
    };
    if (element.preferred_font) consider(*element.preferred_font);
    for (const std::string& family : element.families) consider(family);
  }
  return out;
}

}  // namespace lurafe::render
