// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "psd/document.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/utf8.h"
#include "codec/codec.h"
#include "page/convert.h"
#include "runtime/pool.h"
#include "scene/components/component_access.h"
#include "storage/blob_view.h"

namespace lurafe::psd {

namespace {

// A Gray8 image is returned as a copy; any other layout is converted to RGB8 and then to grey.
codec::Gray8 to_gray8(const codec::DecodedImage& image) {
  if (const auto* g = std::get_if<codec::Gray8>(&image)) return *g;
  return page::to_gray(codec::to_rgb8(image));
}

// Used only when an image visual has no name; kinds other than 1 and 2, including 3, are called
// "Image".
std::string_view default_image_name(std::uint8_t kind) {
  switch (kind) {
    case 1:
      return "Cleanup";
    case 2:
      return "Paint";
    default:
      return "Image";
  }
}

// Kind 3 always becomes a layer, kinds 1 and 2 only when raster_layers is set, and any other kind
// never does.
bool becomes_layer(const output::ImageVisual& v, const PsdLayerOptions& options) {
  if (v.kind == 3) return true;
  if (v.kind == 1 || v.kind == 2) return options.raster_layers;
  return false;
}

// The failure's stage chooses the error kind; the message is moved through unchanged.
PsdError from_failure(output::RenderFailure f) {
  return f.stage == output::RenderFailure::Stage::Rasterizer ? PsdError::rasterizer(std::move(f.error))
                                                             : PsdError::renderer(std::move(f.error));
}

}  // namespace

bool is_blank_text(std::string_view text) { return utf8::trim_white_space(text).empty(); }

runtime::Task<Result<std::optional<codec::DecodedImage>, PsdError>> collect_layer_task(session::SnapshotPtr snapshot,
                                                                                       record::EntityId entity,
                                                                                       std::string role) {
  using Out = std::optional<codec::DecodedImage>;
  // An unparsable role is a scene error before the snapshot is touched; the parsed value is
  // discarded and asset() takes the string.
  if (auto parsed = scene::parse_asset_role(role); !parsed) co_return unexpected(PsdError::scene(parsed.error().to_error()));
  auto asset = snapshot->asset(entity, role);
  if (!asset) co_return unexpected(PsdError::scene(asset.error().to_error()));
  // The lookup succeeded but the entity has no such asset: an empty optional, not an error.
  if (!*asset) co_return Out();
  storage::BlobViewPtr view = session::storage_blobs(*snapshot).view;
  auto reading = storage::read_blob(std::move(view), (*asset)->blob);  // a named task (g++ 12)
  auto bytes = co_await std::move(reading);
  if (!bytes) co_return unexpected(PsdError::scene(bytes.error().to_error()));
  const Bytes blob = std::move(bytes).value();
  // Captures blob by reference, which is sound because this frame stays suspended at the co_await
  // until compute finishes and blob lives in the frame.
  auto decode = [&blob] { return codec::decode(blob.span()); };
  auto decoded = co_await runtime::compute(std::move(decode));
  if (!decoded) co_return unexpected(PsdError::image(std::move(decoded).error()));
  co_return Out(std::move(decoded).value());
}

runtime::Task<Result<RenderedRaster, PsdError>> render_layer_task(output::RenderedPagePtr page,
                                                                 std::optional<record::EntityId> entity) {
  using Drawn = Result<std::optional<output::LayerRaster>, output::RenderFailure>;
  // With an entity, draws that one layer, which may yield none; without one, rasterises the whole
  // page and places it at origin 0, 0.
  auto draw = [&page, &entity]() -> Drawn {
    if (entity) return page->rasterize_layer(*entity);
    auto whole = page->rasterize();
    if (!whole) return unexpected(std::move(whole).error());
    return std::optional<output::LayerRaster>(output::LayerRaster{std::move(whole).value(), 0, 0});
  };
  Drawn drawn = co_await runtime::compute(std::move(draw));
  if (!drawn) co_return unexpected(from_failure(std::move(drawn).error()));
  // Only rasterize_layer can yield an empty optional, so entity is set whenever this branch is
  // taken.
  if (!*drawn) co_return unexpected(PsdError::missing_rendered_entity(*entity));
  output::LayerRaster& r = **drawn;
  co_return RenderedRaster{std::move(r.image), r.left, r.top};
}

Result<std::optional<codec::DecodedImage>, PsdError> merge_text_masks(std::optional<codec::DecodedImage> text_mask,
                                                                      std::optional<codec::DecodedImage> coo_mask) {
  using Out = std::optional<codec::DecodedImage>;
  if (!text_mask && !coo_mask) return Out();
  if (!coo_mask) return Out(std::move(*text_mask));
  if (!text_mask) return Out(std::move(*coo_mask));
  // Both masks are converted to grey first, so their layouts may differ; only the sizes must
  // match.
  codec::Gray8 left = to_gray8(*text_mask);
  const codec::Gray8 right = to_gray8(*coo_mask);
  if (left.width() != right.width() || left.height() != right.height())
    return unexpected(PsdError::mismatched_mask_dimensions(left.width(), left.height(), right.width(), right.height()));
  auto l = left.samples();
  auto r = right.samples();
  // The union is the maximum per sample: samples of 40 and 200 give 200.
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = std::max(l[i], r[i]);
  return Out(codec::DecodedImage(std::move(left)));
}

codec::Rgba8 mask_to_rgba(const codec::DecodedImage& mask) {
  const codec::Gray8 grey = to_gray8(mask);
  codec::Rgba8 out(grey.width(), grey.height());
  auto g = grey.samples();
  std::uint8_t* p = out.data();
  // Each grey byte fills R, G and B of a four-byte pixel with alpha fully opaque, so the mask
  // shows as a grey picture rather than as transparency.
  for (std::size_t i = 0; i < g.size(); ++i, p += 4) {
    p[0] = p[1] = p[2] = g[i];
    p[3] = 255;
  }
  return out;
}

Result<void, PsdError> check_layer_raster(std::string_view label, const codec::Rgba8& raster) {
  // Sizes are compared as signed 32-bit values, so a zero width or height is rejected together
  // with its label.
  const auto w = static_cast<std::int32_t>(raster.width());
  const auto h = static_cast<std::int32_t>(raster.height());
  if (w <= 0 || h <= 0) return unexpected(PsdError::invalid_layer_bounds(std::string(label), w, h));
  return {};
}

Result<void, PsdError> push_raster_layer(std::vector<PsdLayer>& layers, std::string name, codec::Rgba8 raster,
                                         bool hidden) {
  // Checked before anything is moved, so a failed check leaves layers unchanged.
  LURAFE_TRY(check_layer_raster(name, raster));
  PsdLayer layer;
  layer.name = std::move(name);
  layer.raster = std::move(raster);
  layer.hidden = hidden;
  layers.push_back(std::move(layer));
  return {};
}

PsdTextLayer text_layer_from_visual(std::uint32_t text_index, const output::TextVisual& v,
                                    const std::vector<std::string>& fonts) {
  PsdTextLayer t;
  // Falls back to index 0 when the visual has no families or its first family is not in the list.
  t.font_index = 0;
  if (!v.families.empty()) {
    auto it = std::find(fonts.begin(), fonts.end(), v.families.front());
    if (it != fonts.end()) t.font_index = static_cast<std::int32_t>(it - fonts.begin());
  }
  t.text = v.text;
  t.fonts = fonts;
  // Right and bottom are summed in float and only then widened to double.
  const float right = v.x + v.width;
  const float bottom = v.y + v.height;
  t.bounds = {static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(right),
              static_cast<double>(bottom)};
  // Degrees to radians (pi / 180); a rotation of 90 gives approximately (0, 1, -1, 0, x, y).
  const double theta = static_cast<double>(v.rotation) * 0.017453292519943295;
  t.transform = {std::cos(theta), std::sin(theta), -std::sin(theta), std::cos(theta), static_cast<double>(v.x),
                 static_cast<double>(v.y)};
  t.font_size = static_cast<double>(v.font_size);
  // The box is at least 1 in each dimension, so a zero-width text gets width 1.
  t.box_width = static_cast<double>(std::max(v.width, 1.0f));
  t.box_height = static_cast<double>(std::max(v.height, 1.0f));
  t.text_index = text_index;
  t.color = v.color;
  t.vertical = v.vertical;
  t.alignment = v.alignment;
  return t;
}

runtime::Task<Result<PsdDocument, PsdError>> build_document(session::SnapshotPtr snapshot, output::RenderedPagePtr page,
                                                            PsdLayerOptions options) {
  const record::EntityId page_id = page->page();
  const std::vector<output::RenderedLayer>& frame = page->layers();

  // The merged composite, and the size the classic format can carry.
  auto merging = render_layer_task(page, std::nullopt);
  auto merged = co_await std::move(merging);
  if (!merged) co_return unexpected(std::move(merged).error());
  const std::uint32_t width = merged->image.width();
  const std::uint32_t height = merged->image.height();
  // Each side must be 1 to kMaxDimension: 30000 passes, 0 or 30001 is rejected.
  if (width < 1 || width > kMaxDimension || height < 1 || height > kMaxDimension)
    co_return unexpected(PsdError::unsupported_dimensions(width, height));

  // The picture is read whatever the switches say.
  auto collecting = collect_layer_task(snapshot, page_id, "source");
  auto picture = co_await std::move(collecting);
  if (!picture) co_return unexpected(std::move(picture).error());
  // A missing picture is an error only when the Original Image layer is requested; otherwise
  // nothing is added for it.
  if (!*picture && options.source_picture) co_return unexpected(PsdError::missing_asset(page_id, "source"));

  // A cleanup or paint element the page shows covers the picture, which then starts hidden. One the
  // reader hid does not: the page shows the picture through it.
  bool raster_edits = false;
  for (const output::RenderedLayer& l : frame) {
    const auto* image = std::get_if<output::ImageVisual>(&l.visual);
    if (image && (image->kind == 1 || image->kind == 2) && l.visible) raster_edits = true;
  }

  std::vector<PsdLayer> layers;
  if (*picture && options.source_picture) {
    codec::Rgba8 rgba = codec::to_rgba8(**picture);
    // Starts hidden only when a visible cleanup or paint element exists and raster_layers is on,
    // since only then do those elements become layers that cover it.
    LURAFE_CO_TRY(push_raster_layer(layers, "Original Image", std::move(rgba), raster_edits && options.raster_layers));
  }
  // Drops the decoded picture before masks and element layers are read, so its pixels are not held
  // for the rest of the build.
  picture->reset();

  if (options.text_removal_mask) {
    auto reading_text = collect_layer_task(snapshot, page_id, "text-mask");
    auto text_mask = co_await std::move(reading_text);
    if (!text_mask) co_return unexpected(std::move(text_mask).error());
    auto reading_coo = collect_layer_task(snapshot, page_id, "coo-mask");
    auto coo_mask = co_await std::move(reading_coo);
    if (!coo_mask) co_return unexpected(std::move(coo_mask).error());
    // The text mask is read before the coo mask; if only one exists it is used alone, and with
    // neither no mask layer is added.
    auto mask = LURAFE_CO_TRY(merge_text_masks(std::move(*text_mask), std::move(*coo_mask)));
    // The mask layer sits at origin 0, 0 and is always hidden.
    if (mask) LURAFE_CO_TRY(push_raster_layer(layers, "Text Removal Mask", mask_to_rgba(*mask), true));
  }

  // The document's font list: every family of every text that is not blank, first occurrence only.
  std::vector<std::string> fonts;
  for (const output::RenderedLayer& l : frame) {
    const auto* text = std::get_if<output::TextVisual>(&l.visual);
    if (!text || is_blank_text(text->text)) continue;
    for (const std::string& family : text->families)
      if (std::find(fonts.begin(), fonts.end(), family) == fonts.end()) fonts.push_back(family);
  }

  // First to last, so the layers stack as the merged image shows them. Texts are numbered in frame order
  // over the texts that are not blank.
  std::uint64_t text_index = 0;
  for (const output::RenderedLayer& l : frame) {
    if (const auto* image = std::get_if<output::ImageVisual>(&l.visual)) {
      if (!becomes_layer(*image, options)) continue;
      auto drawing = render_layer_task(page, l.entity);
      auto drawn = co_await std::move(drawing);
      if (!drawn) co_return unexpected(std::move(drawn).error());
      // The reader's name is preferred, with a default chosen by kind.
      std::string name = image->name ? *image->name : std::string(default_image_name(image->kind));
      LURAFE_CO_TRY(check_layer_raster(name, drawn->image));
      PsdLayer layer;
      layer.name = std::move(name);
      layer.raster = std::move(drawn->image);
      layer.left = drawn->left;
      layer.top = drawn->top;
      // Hidden follows the element's visibility on the page, so hidden elements still export as
      // hidden layers.
      layer.hidden = !l.visible;
      layers.push_back(std::move(layer));
      continue;
    }
    // std::get rather than get_if: every visual that is not an image is read as text.
    const auto& text = std::get<output::TextVisual>(l.visual);
    if (is_blank_text(text.text)) continue;
    // Counted only for texts that are not blank, so the first text is 1, matching PsdTextLayer's
    // 1-based index.
    ++text_index;
    // Rejects text_index above 2147483647, so it always fits the signed 32-bit TextIndex written
    // into the descriptor.
    if (text_index - 1 >= 2147483647u) co_return unexpected(PsdError::too_many_layers(text_index));
    auto drawing = render_layer_task(page, l.entity);
    auto drawn = co_await std::move(drawing);
    if (!drawn) co_return unexpected(std::move(drawn).error());
    const std::string id = l.entity.to_string();
    LURAFE_CO_TRY(check_layer_raster(id, drawn->image));
    PsdLayer layer;
    // The index is zero-padded to three digits, so the third text is "TL 003 " followed by its id,
    // while index 1234 stays unpadded.
    layer.name = fmt::format("TL {:03} {}", text_index, id);
    layer.raster = std::move(drawn->image);
    layer.left = drawn->left;
    layer.top = drawn->top;
    layer.hidden = !l.visible;
    // The pixels are always kept; the type description is added only when editable_text is set.
    if (options.editable_text)
      layer.text = text_layer_from_visual(static_cast<std::uint32_t>(text_index), text, fonts);
    layers.push_back(std::move(layer));
  }

  // The limit is checked once every layer is collected, so it counts the picture and mask layers
  // as well.
  if (layers.size() > kMaxLayers) co_return unexpected(PsdError::too_many_layers(layers.size()));
  // Ids run 1 to n in list order, bottom layer first.
  for (std::size_t i = 0; i < layers.size(); ++i) layers[i].id = static_cast<std::uint32_t>(i + 1);
  PsdDocument doc;
  doc.width = width;
  doc.height = height;
  doc.merged = std::move(merged->image);
  doc.layers = std::move(layers);
  co_return doc;
}

}  // namespace lurafe::psd
