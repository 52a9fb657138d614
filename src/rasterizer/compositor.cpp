/*
 * Composites a stack of layers into a premultiplied RGBA8 target on the CPU, drawing each raster
 * tile as a quad the way a GPU pass would and blending vector layers through Cairo overlays.
 * Raster tiles become textures in upload_tile (cropped with their padding, premultiplied unless
 * fully opaque) and are cached by RasterCompositor under a byte budget, each entry stamped with a
 * use tick. compose_layers gathers the keys it needs, gets textures from resident_tiles (look up
 * under the lock, upload the missing ones outside it, insert them under it again), optionally
 * draws an erase scene into a target-sized overlay, clears to the background and draws the layers
 * in order inside the clip. Once drawing is done it evicts least recently used entries under the
 * lock until the budget holds, sparing the keys this call used.
 */
#include "rasterizer/compositor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace lurafe::rasterizer {
namespace {

using raster::Affine;
using raster::PreparedFrameError;

PreparedFrameError invalid(std::string message) { return PreparedFrameError::invalid(std::move(message)); }

// Rounds to nearest and clamps to 0..255; the negated test sends NaN as well as negatives to 0,
// and 127.5 becomes 128.
std::uint8_t store(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<std::uint8_t>(v + 0.5);
}

// One quad of the pass, with the uniforms a GPU draw would get.
struct Quad {
  double a, b, c, d, e, f;  // narrowed to 32-bit floats, as the uniforms hold them
  double width, height;     // quad size
  double offset_x, offset_y;
  const TileTexture* texture;
  double opacity;   // 0 to 1
  bool erase;       // erase strength 1
  // Set when the linear part is the identity and the translation is in whole pixels; it selects
  // nearest-texel sampling instead of bilinear.
  bool exact;
};

struct Erase {
  const std::uint8_t* alpha_rgba = nullptr;  // target-sized premultiplied overlay
  std::size_t stride = 0;
};

// Blends a premultiplied colour s (0 to 255 per channel, already scaled) source-over dst, rounded once.
inline void blend(std::uint8_t* dst, double s0, double s1, double s2, double s3) {
  // keep is the share of the destination left after source-over; for s3 = 255 it is 0 and the
  // source replaces the pixel.
  const double keep = 1.0 - s3 / 255.0;
  dst[0] = store(s0 + dst[0] * keep);
  dst[1] = store(s1 + dst[1] * keep);
  dst[2] = store(s2 + dst[2] * keep);
  dst[3] = store(s3 + dst[3] * keep);
}

// The exact copy of an opaque-or-not premultiplied texel at full strength: integer source-over.
inline void blend_full(std::uint8_t* dst, const std::uint8_t* s) {
  // Opaque texels are copied as they are; otherwise each channel is s + round(dst·(255 − sa)/255),
  // for example sa = 128 and dst = 200 give 100 + s.
  const unsigned sa = s[3];
  if (sa == 255) {
    std::memcpy(dst, s, 4);
    return;
  }
  // A fully transparent texel is skipped; the formula would leave dst as it is anyway, since
  // (d·255 + 127)/255 = d.
  if ((s[0] | s[1] | s[2] | sa) == 0) return;
  const unsigned keep = 255 - sa;
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<std::uint8_t>(s[i] + (dst[i] * keep + 127) / 255);
}

// Maps the quad [0, width) × [0, height) through (a, b, c, d, e, f) to the screen, then for each
// pixel in the scissored box takes the pixel centre back to quad space, skips centres outside,
// samples the texture at that point plus the tile's padding offset, scales by opacity and any
// erase, and blends source-over.
void draw_quad(const Target& target, const ClipRect& clip, const Quad& q, const Erase& erase) {
  const double det = q.a * q.d - q.b * q.c;
  // A singular matrix has no inverse; a NaN determinant fails the finiteness test, and
  // non-positive opacity draws nothing.
  if (!(det != 0) || !std::isfinite(det) || q.opacity <= 0) return;
  // Screen box of the quad's corners, cut to the scissor.
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (auto [u, v] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}) {
    const double sx = q.a * u * q.width + q.c * v * q.height + q.e;
    const double sy = q.b * u * q.width + q.d * v * q.height + q.f;
    x0 = std::min(x0, sx);
    y0 = std::min(y0, sy);
    x1 = std::max(x1, sx);
    y1 = std::max(y1, sy);
  }
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  const double cx0 = clip.x, cy0 = clip.y, cx1 = static_cast<double>(clip.x) + clip.width,
               cy1 = static_cast<double>(clip.y) + clip.height;
  // Pixels whose centres can fall inside: centre p + 0.5 in [x0, x1].
  const auto px_begin = static_cast<std::int64_t>(std::max(cx0, std::floor(x0 - 0.5)));
  const auto px_end = static_cast<std::int64_t>(std::min(cx1, std::ceil(x1 + 0.5)));
  const auto py_begin = static_cast<std::int64_t>(std::max(cy0, std::floor(y0 - 0.5)));
  const auto py_end = static_cast<std::int64_t>(std::min(cy1, std::ceil(y1 + 0.5)));
  if (px_begin >= px_end || py_begin >= py_end) return;

  const TileTexture& texture = *q.texture;
  if (q.exact && !q.erase) {
    // A whole-pixel translation: the pixels drawn are exactly [e, e + width) × [f, f + height), each reading
    // the texel at the same offset; opaque rows at full strength are copied as they are.
    const auto qx0 = static_cast<std::int64_t>(q.e), qy0 = static_cast<std::int64_t>(q.f);
    const std::int64_t x_begin = std::max<std::int64_t>(px_begin, qx0);
    const std::int64_t x_end = std::min<std::int64_t>(px_end, qx0 + static_cast<std::int64_t>(q.width));
    const std::int64_t y_begin = std::max<std::int64_t>(py_begin, qy0);
    const std::int64_t y_end = std::min<std::int64_t>(py_end, qy0 + static_cast<std::int64_t>(q.height));
    // An empty row range needs no check: the loop below then does not run.
    if (x_begin >= x_end) return;
    // The first texel column is offset_x plus how far x_begin lies past the quad's left edge, so
    // clipping on the left shifts the texel read by the same amount.
    const auto tx0 = static_cast<std::uint32_t>(static_cast<std::int64_t>(q.offset_x) + x_begin - qx0);
    for (std::int64_t py = y_begin; py < y_end; ++py) {
      const auto ty = static_cast<std::uint32_t>(static_cast<std::int64_t>(q.offset_y) + py - qy0);
      const std::uint8_t* src = texture.texel(tx0, ty);
      std::uint8_t* dst = target.pixels + static_cast<std::size_t>(py) * target.stride + 4 * x_begin;
      const std::size_t n = static_cast<std::size_t>(x_end - x_begin);
      // An opaque texture at full opacity is copied row by row; blending would give the same
      // bytes.
      if (q.opacity == 1.0 && texture.opaque) {
        std::memcpy(dst, src, 4 * n);
      } else if (q.opacity == 1.0) {
        for (std::size_t i = 0; i < n; ++i) blend_full(dst + 4 * i, src + 4 * i);
      } else {
        const double k = q.opacity;
        for (std::size_t i = 0; i < n; ++i)
          blend(dst + 4 * i, src[4 * i] * k, src[4 * i + 1] * k, src[4 * i + 2] * k, src[4 * i + 3] * k);
      }
    }
    return;
  }

  // Inverse of the linear part.
  const double ia = q.d / det, ib = -q.b / det, ic = -q.c / det, id = q.a / det;
  const TileTexture& tex = *q.texture;
  const std::int64_t tw = tex.width, th = tex.height;
  for (std::int64_t py = py_begin; py < py_end; ++py) {
    std::uint8_t* row = target.pixels + static_cast<std::size_t>(py) * target.stride;
    // The pixel centre measured from the quad's screen origin (e, f).
    const double cy = py + 0.5 - q.f;
    for (std::int64_t px = px_begin; px < px_end; ++px) {
      const double cx = px + 0.5 - q.e;
      const double sx = ia * cx + ic * cy;
      const double sy = ib * cx + id * cy;
      // Half-open bounds, so a centre exactly on an edge shared by two adjacent tiles is drawn by
      // only one of them.
      if (!(sx >= 0 && sx < q.width && sy >= 0 && sy < q.height)) continue;
      double k = q.opacity;
      if (q.erase) {
        // The erase overlay's alpha at this target pixel scales the coverage by 1 − alpha; a fully
        // erased pixel (255) is skipped.
        const double e = erase.alpha_rgba[static_cast<std::size_t>(py) * erase.stride + 4 * px + 3] / 255.0;
        k *= 1.0 - e;
        if (k <= 0) continue;
      }
      std::uint8_t* dst = row + 4 * px;
      const double ux = q.offset_x + sx, uy = q.offset_y + sy;  // uv × texture size
      if (q.exact) {
        // Nearest texel, clamped so a point on the far edge still reads inside the texture.
        const std::int64_t tx = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(ux)), 0, tw - 1);
        const std::int64_t ty = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(uy)), 0, th - 1);
        const std::uint8_t* s = tex.texel(static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty));
        // Full strength takes the integer path, giving the same bytes as the whole-pixel fast
        // path.
        if (k == 1.0) {
          blend_full(dst, s);
        } else {
          blend(dst, s[0] * k, s[1] * k, s[2] * k, s[3] * k);
        }
        continue;
      }
      // Bilinear on texel centres, clamped to the texture.
      const double fx = ux - 0.5, fy = uy - 0.5;
      const double flx = std::floor(fx), fly = std::floor(fy);
      const double wx = fx - flx, wy = fy - fly;
      const auto ix = static_cast<std::int64_t>(flx), iy = static_cast<std::int64_t>(fly);
      const auto x_0 = static_cast<std::uint32_t>(std::clamp<std::int64_t>(ix, 0, tw - 1));
      const auto x_1 = static_cast<std::uint32_t>(std::clamp<std::int64_t>(ix + 1, 0, tw - 1));
      const auto y_0 = static_cast<std::uint32_t>(std::clamp<std::int64_t>(iy, 0, th - 1));
      const auto y_1 = static_cast<std::uint32_t>(std::clamp<std::int64_t>(iy + 1, 0, th - 1));
      const std::uint8_t* t00 = tex.texel(x_0, y_0);
      const std::uint8_t* t10 = tex.texel(x_1, y_0);
      const std::uint8_t* t01 = tex.texel(x_0, y_1);
      const std::uint8_t* t11 = tex.texel(x_1, y_1);
      double s[4];
      for (int ch = 0; ch < 4; ++ch) {
        const double top = t00[ch] + (t10[ch] - t00[ch]) * wx;
        const double bottom = t01[ch] + (t11[ch] - t01[ch]) * wx;
        s[ch] = (top + (bottom - top) * wy) * k;
      }
      blend(dst, s[0], s[1], s[2], s[3]);
    }
  }
}

float narrow(double v) {
  // The uniforms are 32-bit floats; values beyond their range become infinite and the quad is dropped.
  return static_cast<float>(v);
}

}  // namespace

// Checks that the layer has pixels of exactly width·height·4 bytes, that the tile grown by its
// left, right, top and bottom padding fits the device limit and lies inside the layer, and only
// then builds a texture of the padded size.
PreparedResult<std::shared_ptr<const TileTexture>> upload_tile(const KeyedTile& keyed, const CompositeRaster& layer) {
  const raster::RasterTile& t = keyed.tile;
  if (!layer.pixels)
    return unexpected(invalid(fmt::format("raster tile {} is not resident on the GPU", keyed.key.to_string())));
  // 128-bit product, so width·height·4 cannot wrap before the comparison.
  const unsigned __int128 expected = static_cast<unsigned __int128>(layer.width) * layer.height * 4;
  if (layer.pixels->size() != expected)
    return unexpected(
        invalid(fmt::format("raster image {} has invalid dimensions or byte length", layer.source.to_string())));
  const std::uint64_t tw = std::uint64_t{t.left} + t.width + t.right;
  const std::uint64_t th = std::uint64_t{t.top} + t.height + t.bottom;
  if (tw > kDeviceLimit || th > kDeviceLimit)
    return unexpected(invalid(fmt::format("raster image {}x{} exceeds the device limit {}", tw, th, kDeviceLimit)));
  // The padded crop starts at (x − left, y − top): t.x = 10 with left = 2 starts at column 8 and
  // spans tw columns.
  if (t.x < t.left || t.y < t.top || tw == 0 || th == 0 || (t.x - t.left) + tw > layer.width ||
      (t.y - t.top) + th > layer.height)
    return unexpected(invalid("native raster tile crop is invalid"));
  const std::uint64_t ox = t.x - t.left, oy = t.y - t.top;
  const std::uint64_t row_bytes = std::uint64_t{layer.width} * 4;
  const std::uint64_t begin = oy * row_bytes + ox * 4;
  // One past the last byte read: the start of the crop's last row plus (ox + tw)·4.
  const std::uint64_t end = (oy + th - 1) * row_bytes + (ox + tw) * 4;
  if (end > layer.pixels->size() || begin > end) return unexpected(invalid("native raster pixels are truncated"));

  const std::uint8_t* base = layer.pixels->data() + begin;
  bool opaque = true;
  for (std::uint64_t y = 0; y < th && opaque; ++y) {
    const std::uint8_t* row = base + y * row_bytes;
    for (std::uint64_t x = 0; x < tw; ++x) {
      if (row[4 * x + 3] != 255) {
        opaque = false;
        break;
      }
    }
  }
  auto texture = std::make_shared<TileTexture>();
  texture->width = static_cast<std::uint32_t>(tw);
  texture->height = static_cast<std::uint32_t>(th);
  texture->opaque = opaque;
  // An opaque crop is its own premultiplied form, so the texture points into the layer's pixels at
  // the layer's stride and holds storage to keep them alive.
  if (opaque) {
    texture->storage = layer.pixels;
    texture->data = base;
    texture->stride = row_bytes;
    return std::shared_ptr<const TileTexture>(std::move(texture));
  }
  std::vector<std::uint8_t> copy(tw * th * 4);
  for (std::uint64_t y = 0; y < th; ++y) {
    const std::uint8_t* src = base + y * row_bytes;
    std::uint8_t* dst = copy.data() + y * tw * 4;
    for (std::uint64_t x = 0; x < tw; ++x) {
      const unsigned a = src[4 * x + 3];
      // Premultiplies with rounding: c = 200 and a = 128 give (25600 + 127)/255 = 100.
      for (int c = 0; c < 3; ++c) dst[4 * x + c] = static_cast<std::uint8_t>((src[4 * x + c] * a + 127) / 255);
      dst[4 * x + 3] = static_cast<std::uint8_t>(a);
    }
  }
  auto storage = std::make_shared<const std::vector<std::uint8_t>>(std::move(copy));
  // The pointer is taken before storage is moved; moving the shared_ptr leaves the vector and its
  // data where they are.
  texture->data = storage->data();
  texture->stride = tw * 4;
  texture->storage = std::move(storage);
  return std::shared_ptr<const TileTexture>(std::move(texture));
}

// lock_ is bound to the given mutex when there is one, so the cache can share a lock with its
// caller's state; that mutex must outlive the compositor.
RasterCompositor::RasterCompositor(std::uint64_t budget, std::mutex* lock)
    : lock_(lock ? *lock : own_lock_), budget_(budget) {}

std::uint64_t RasterCompositor::used() const {
  std::lock_guard guard(lock_);
  return used_;
}

std::uint64_t RasterCompositor::tick() const {
  std::lock_guard guard(lock_);
  return tick_;
}

std::size_t RasterCompositor::resident_count() const {
  std::lock_guard guard(lock_);
  return cache_.size();
}

bool RasterCompositor::is_resident(const ResourceId& key) const {
  std::lock_guard guard(lock_);
  return cache_.contains(key);
}

// Returns textures[i][k] for tile k of layer i, empty rows for layers without raster tiles: hits
// are stamped under the lock, misses are uploaded with the lock released, then inserted under it
// again.
PreparedResult<std::vector<std::vector<std::shared_ptr<const TileTexture>>>> RasterCompositor::resident_tiles(
    std::span<const CompositeLayer> layers) {
  struct Missing {
    std::size_t layer;
    std::size_t tile;
    std::uint64_t tick;
  };
  std::vector<std::vector<std::shared_ptr<const TileTexture>>> textures(layers.size());
  std::vector<Missing> missing;
  {
    std::lock_guard guard(lock_);
    for (std::size_t i = 0; i < layers.size(); ++i) {
      const auto* r = std::get_if<CompositeRaster>(&layers[i]);
      if (!r || !r->tiles) continue;
      textures[i].resize(r->tiles->size());
      for (std::size_t k = 0; k < r->tiles->size(); ++k) {
        // Each lookup takes a fresh tick, so last_use orders uses within a render and across
        // renders; a miss keeps the tick it would have been stamped with.
        ++tick_;
        auto it = cache_.find((*r->tiles)[k].key);
        if (it != cache_.end()) {
          it->second.last_use = tick_;
          textures[i][k] = it->second.texture;
        } else {
          missing.push_back({i, k, tick_});
        }
      }
    }
  }
  // Cutting and premultiplying happen outside the lock, so other renders go on meanwhile.
  std::optional<PreparedFrameError> failure;
  std::size_t uploaded = 0;
  // Uploading stops at the first failure; the tiles uploaded before it are still cached below,
  // then the error is returned.
  for (const Missing& m : missing) {
    const auto& r = std::get<CompositeRaster>(layers[m.layer]);
    auto texture = upload_tile((*r.tiles)[m.tile], r);
    if (!texture) {
      failure = std::move(texture).error();
      break;
    }
    textures[m.layer][m.tile] = std::move(*texture);
    ++uploaded;
  }
  {
    std::lock_guard guard(lock_);
    for (std::size_t n = 0; n < uploaded; ++n) {
      const Missing& m = missing[n];
      const auto& r = std::get<CompositeRaster>(layers[m.layer]);
      const ResourceId& key = (*r.tiles)[m.tile].key;
      auto [it, inserted] = cache_.try_emplace(key);
      if (!inserted) {
        // Another render uploaded it meanwhile: share that one.
        it->second.last_use = std::max(it->second.last_use, m.tick);
        textures[m.layer][m.tile] = it->second.texture;
        continue;
      }
      const TileTexture& t = *textures[m.layer][m.tile];
      it->second = Resident{textures[m.layer][m.tile], std::uint64_t{t.width} * t.height * 4, m.tick, r.source};
      // Saturating add, so the total can never wrap to a small number and hide an overflowing
      // cache.
      used_ = used_ > std::numeric_limits<std::uint64_t>::max() - it->second.bytes
                  ? std::numeric_limits<std::uint64_t>::max()
                  : used_ + it->second.bytes;
    }
  }
  if (failure) return unexpected(std::move(*failure));
  return textures;
}

// The caller holds the lock and needed must be sorted for binary_search. Each round scans the
// whole map for the smallest last_use among entries not needed and erases it; when only needed
// entries remain it stops, even though the budget is still exceeded.
void RasterCompositor::evict_locked(const std::vector<ResourceId>& needed) {
  while (used_ > budget_) {
    auto victim = cache_.end();
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (std::binary_search(needed.begin(), needed.end(), it->first)) continue;
      // The map is ordered by key, so the first of equal last uses has the smaller key.
      if (victim == cache_.end() || it->second.last_use < victim->second.last_use) victim = it;
    }
    if (victim == cache_.end()) return;
    // Clamped subtraction, since used_ may have saturated.
    used_ = used_ >= victim->second.bytes ? used_ - victim->second.bytes : 0;
    cache_.erase(victim);
  }
}

PreparedResult<void> RasterCompositor::compose_layers(const Target& target, std::span<const CompositeLayer> layers,
                                                      const raster::VectorScene* erase, std::uint32_t background,
                                                      ClipRect clip) {
  const std::uint32_t W = target.width, H = target.height;
  // An empty target draws nothing and skips eviction.
  if (W == 0 || H == 0) return {};

  std::vector<ResourceId> needed;
  for (const CompositeLayer& layer : layers)
    if (const auto* r = std::get_if<CompositeRaster>(&layer); r && r->tiles)
      for (const KeyedTile& t : *r->tiles) needed.push_back(t.key);
  // Sorted and deduplicated for the binary_search done during eviction.
  std::sort(needed.begin(), needed.end());
  needed.erase(std::unique(needed.begin(), needed.end()), needed.end());

  auto textures = LURAFE_TRY(resident_tiles(layers));

  std::vector<std::uint8_t> erase_overlay;
  if (erase) {
    // The erase scene is drawn over transparent at the target's full size; only its alpha is read,
    // by raster quads of erasable layers.
    erase_overlay.assign(std::size_t{W} * H * 4, 0);
    auto drawn = raster::draw_vector_scene_into(*erase, erase_overlay.data(), W, H, std::size_t{W} * 4);
    if (!drawn) return unexpected(PreparedFrameError::backend(drawn.error().to_string()));
  }

  // Clear to the background.
  const std::uint8_t bg[4] = {static_cast<std::uint8_t>(background), static_cast<std::uint8_t>(background >> 8),
                              static_cast<std::uint8_t>(background >> 16), static_cast<std::uint8_t>(background >> 24)};
  // The whole target is cleared, the clip only limits what is drawn over it.
  for (std::uint32_t y = 0; y < H; ++y) {
    std::uint8_t* row = target.pixels + y * target.stride;
    if (background == 0) {
      std::memset(row, 0, std::size_t{W} * 4);
    } else {
      for (std::uint32_t x = 0; x < W; ++x) std::memcpy(row + 4 * x, bg, 4);
    }
  }

  ClipRect c;
  // Clamping x to W first keeps W − c.x from wrapping: W = 100 with a clip at x = 90 and width 50
  // gives width 10.
  c.x = std::min(clip.x, W);
  c.y = std::min(clip.y, H);
  c.width = std::min(clip.width, W - c.x);
  c.height = std::min(clip.height, H - c.y);
  if (c.width > 0 && c.height > 0) {
    const Erase erase_view{erase ? erase_overlay.data() : nullptr, std::size_t{W} * 4};
    std::vector<std::uint8_t> overlay;
    for (std::size_t i = 0; i < layers.size(); ++i) {
      if (const auto* r = std::get_if<CompositeRaster>(&layers[i])) {
        if (!r->tiles) continue;
        const bool apply_erase = erase && r->erasable;
        // NaN or infinite opacity draws nothing; other values are clamped into [0, 1].
        const double opacity = std::isfinite(r->opacity) ? std::clamp(static_cast<double>(r->opacity), 0.0, 1.0) : 0.0;
        const Affine& m = r->transform;
        for (std::size_t k = 0; k < r->tiles->size(); ++k) {
          const raster::RasterTile& t = (*r->tiles)[k].tile;
          Quad q;
          q.a = narrow(m.a);
          q.b = narrow(m.b);
          q.c = narrow(m.c);
          q.d = narrow(m.d);
          // The tile's origin (x, y) in layer space, taken through the layer transform, becomes
          // the quad's translation.
          q.e = narrow(m.a * t.x + m.c * t.y + m.e);
          q.f = narrow(m.b * t.x + m.d * t.y + m.f);
          q.width = t.width;
          q.height = t.height;
          q.offset_x = t.left;
          q.offset_y = t.top;
          q.texture = textures[i][k].get();
          q.opacity = opacity;
          q.erase = apply_erase;
          // Tested after narrowing, so the fast path sees the same whole-pixel translation the
          // quad is drawn with.
          q.exact = m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && q.e == std::floor(q.e) && q.f == std::floor(q.f);
          draw_quad(target, c, q, erase_view);
        }
        continue;
      }
      const auto& v = std::get<CompositeVector>(layers[i]);
      if (!v.scene) continue;
      // Overlays span only what the scene can touch inside the scissor, one per piece of the scene whose
      // box meets no other: elsewhere an overlay would be transparent and change nothing.
      for (const raster::InkPiece& piece : v.scene->ink_pieces()) {
        const auto& ink = piece.bounds;
        const double bx0 = std::max<double>(ink[0], c.x), by0 = std::max<double>(ink[1], c.y);
        const double bx1 = std::min<double>(ink[2], static_cast<double>(c.x) + c.width);
        const double by1 = std::min<double>(ink[3], static_cast<double>(c.y) + c.height);
        if (!(bx0 < bx1 && by0 < by1)) continue;
        // The box is cut to whole pixels by truncation; bx0 and by0 are at least the clip origin,
        // so the casts are not negative, and the piece is drawn with scene point (ox, oy) at the
        // overlay's top-left.
        const auto ox = static_cast<std::uint32_t>(bx0), oy = static_cast<std::uint32_t>(by0);
        const auto ow = static_cast<std::uint32_t>(bx1) - ox, oh = static_cast<std::uint32_t>(by1) - oy;
        overlay.assign(std::size_t{ow} * oh * 4, 0);
        auto drawn = raster::draw_vector_scene_into(piece.scene, overlay.data(), ow, oh, std::size_t{ow} * 4,
                                                    {0, 0, 0, 0}, ox, oy);
        if (!drawn) return unexpected(PreparedFrameError::backend(drawn.error().to_string()));
        for (std::uint32_t y = 0; y < oh; ++y) {
          const std::uint8_t* src = overlay.data() + std::size_t{y} * ow * 4;
          std::uint8_t* dst = target.pixels + std::size_t{oy + y} * target.stride + std::size_t{ox} * 4;
          // Cairo's overlay is premultiplied, so it is blended with the integer source-over used
          // for textures.
          for (std::uint32_t x = 0; x < ow; ++x) blend_full(dst + 4 * x, src + 4 * x);
        }
      }
    }
  }

  // Eviction runs after drawing and spares every key this call needed.
  std::lock_guard guard(lock_);
  evict_locked(needed);
  return {};
}

}  // namespace lurafe::rasterizer
