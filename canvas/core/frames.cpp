// Staging, installing, activating and caching frames; the trim; `clear` and `textures`.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "canvas/core/canvas_core.h"
#include "raster/packets.h"

namespace lurafe::canvas {
namespace {

using raster::PreparedFrameError;

// Sends a `check_built` message through `PreparedFrameError::invalid`, so it carries that error's
// text form. The origin check in `check_built` returns its message bare instead.
std::string invalid(std::string message) { return PreparedFrameError::invalid(std::move(message)).to_string(); }

// Keeps manifest order and any duplicate ids. The result becomes the resource list of `staged_`
// and `current_`, which `trim` protects and `count_missing` counts.
std::vector<ResourceId> ids_of(const raster::FrameManifest& m) {
  std::vector<ResourceId> ids;
  ids.reserve(m.resources.size());
  for (const raster::ResourceRef& r : m.resources) ids.push_back(r.id);
  return ids;
}

// Clamps at UINT64_MAX instead of wrapping, so a byte total can never wrap to a small number and
// pass the budget test in `trim`. For example, UINT64_MAX - 1 plus 5 gives UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace

CanvasCore::CanvasCore() = default;

std::optional<std::uint32_t> CanvasCore::staged_token() const noexcept {
  if (!staged_) return std::nullopt;
  return staged_->token;
}

const ResidentTile* CanvasCore::resident(const ResourceId& tile) const noexcept {
  auto it = tiles_.find(tile);
  return it == tiles_.end() ? nullptr : &it->second;
}

const raster::PreparedResource* CanvasCore::installed(const ResourceId& id) const noexcept {
  auto it = installed_.find(id);
  return it == installed_.end() ? nullptr : &it->second.resource;
}

std::optional<std::uint64_t> CanvasCore::cached_revision(const Uuid& page) const {
  auto it = cached_.find(page);
  if (it == cached_.end()) return std::nullopt;
  return it->second.manifest->serial;
}

// Gives an installed resource a fresh tick; `trim` evicts the smallest tick first, so this marks
// the resource as recently used. Ids that are not installed are ignored.
void CanvasCore::touch(const ResourceId& id) {
  auto it = installed_.find(id);
  if (it != installed_.end()) it->second.tick = next_tick(tick_counter_);
}

// Scans the staged manifest and returns the first reference with this id. A null result, whether
// nothing is staged or the id is absent, is how the install steps decide that a packet is
// unwanted.
const raster::ResourceRef* CanvasCore::staged_ref(const ResourceId& id) const {
  if (!staged_) return nullptr;
  for (const raster::ResourceRef& r : staged_->manifest->resources)
    if (r.id == id) return &r;
  return nullptr;
}

// Counts an id once per appearance, so a duplicated missing id is counted twice.
std::size_t CanvasCore::count_missing(std::span<const ResourceId> ids) const {
  return static_cast<std::size_t>(
      std::count_if(ids.begin(), ids.end(), [&](const ResourceId& id) { return installed_.count(id) == 0; }));
}

// Touches already-installed resources so the `trim` at the end sees them as fresh, and lists the
// rest as missing in manifest order. A new staging replaces the previous one, whose token then
// stops activating. A decode failure returns early and leaves any earlier staging in place.
CanvasResult<StagedManifestResult> CanvasCore::stage_manifest(std::span<const std::uint8_t> bytes) {
  auto decoded = raster::decode_frame_manifest(bytes);
  if (!decoded) return unexpected(decoded.error().to_string());
  auto manifest = std::make_shared<const raster::FrameManifest>(std::move(*decoded));
  StagedManifestResult out;
  std::vector<ResourceId> ids = ids_of(*manifest);
  for (const ResourceId& id : ids) {
    if (installed_.count(id) != 0)
      touch(id);
    else
      out.missing.push_back(id);
  }
  out.token = next_token(token_counter_);
  staged_ = Staged{out.token, std::move(manifest), std::move(ids)};
  // Runs after `staged_` is replaced, so only the new manifest's resources are protected by
  // staging.
  trim();
  return out;
}

// Has four outcomes. An already-installed id is touched and an empty result comes back. A packet
// no staged manifest wants is returned empty without being decoded. A font is installed at once.
// An encoded raster gets a ticket and must go through the caller's decode, then
// `plan_raster_upload`, then `commit_raster_upload`.
CanvasResult<InstallBegin> CanvasCore::begin_install(std::string_view id_text, std::span<const std::uint8_t> packet) {
  auto parsed = raster::parse_resource_id(id_text);
  if (!parsed) return unexpected("invalid prepared resource id: " + parsed.error().to_string());
  const ResourceId id = *parsed;
  InstallBegin out;
  if (installed_.count(id) != 0) {
    touch(id);
    return out;
  }
  const raster::ResourceRef* ref = staged_ref(id);
  if (!ref) return out;  // nothing staged wants it: the bytes are dropped
  auto decoded = raster::decode_resource_packet(packet);
  if (!decoded) return unexpected(decoded.error().to_string());
  // The packet's own id must equal the id it was offered under.
  if (raster::resource_id(*decoded) != id)
    return unexpected(std::string("prepared resource packet does not match the requested content id"));
  const std::uint64_t length = raster::resource_bytes(*decoded).size();
  if (const auto* font = std::get_if<raster::PreparedFont>(&*decoded)) {
    // A font reference must carry no dimensions and the exact packet length.
    if (ref->dimensions || ref->byte_length != length)
      return unexpected(std::string("prepared resource packet does not match the staged manifest"));
    // Stored with tick 0 and touched at once, so it never keeps tick 0.
    installed_[id] = Installed{*font, length, 0};
    installed_bytes_ = saturating_add(installed_bytes_, length);
    touch(id);
    trim();
    return out;
  }
  // Anything that is not a font is read as an encoded raster.
  auto& raster = std::get<raster::PreparedEncodedRaster>(*decoded);
  out.needs_decode = true;
  out.ticket = next_token(ticket_counter_);
  out.media_type = raster.media_type;
  out.width = raster.width;
  out.height = raster.height;
  out.bytes = raster.bytes;
  // The raster is not installed yet, so `count_missing` still counts it until commit.
  // `planned_ready` stays false until a plan succeeds.
  pending_[out.ticket] = PendingDecode{std::move(raster), {}, false};
  return out;
}

// The caller reports the size of the decoded bitmap. This is not an error if the staged manifest
// no longer wants the raster or it was installed meanwhile: the ticket is dropped and the plan is
// marked `dropped`. Every failure erases the pending entry, so the ticket is dead and the packet
// has to be begun again.
CanvasResult<UploadPlan> CanvasCore::plan_raster_upload(std::uint32_t ticket, std::uint32_t bitmap_width,
                                                        std::uint32_t bitmap_height) {
  auto it = pending_.find(ticket);
  if (it == pending_.end()) return unexpected(std::string("raster install is not pending"));
  // Every check runs before any texture is made, so a failure leaves no tile without its source.
  auto fail = [&](std::string message) -> CanvasResult<UploadPlan> {
    pending_.erase(it);
    return unexpected(std::move(message));
  };
  const raster::PreparedEncodedRaster& r = it->second.raster;
  UploadPlan plan;
  const raster::ResourceRef* ref = staged_ref(r.id);
  if (!ref || installed_.count(r.id) != 0) {
    pending_.erase(it);
    plan.dropped = true;
    return plan;
  }
  if (!ref->dimensions || (*ref->dimensions)[0] != r.width || (*ref->dimensions)[1] != r.height ||
      ref->byte_length != r.bytes->size())
    return fail("prepared resource packet does not match the staged manifest");
  if (bitmap_width != r.width || bitmap_height != r.height)
    return fail(fmt::format("encoded raster {} decoded as {}x{}, expected {}x{}", r.id.to_string(), bitmap_width,
                            bitmap_height, r.width, r.height));
  std::set<ResourceId> seen;
  bool any = false;
  // `staged_` is set here because `staged_ref` returned non-null.
  for (const raster::PreparedLayer& layer : staged_->manifest->layers) {
    const auto* content = std::get_if<raster::RasterContent>(&layer.content);
    if (!content || content->source != r.id) continue;
    for (const raster::RasterTile& t : content->tiles) {
      any = true;
      const ResourceId tile = raster::raster_tile_key(r.id, t);
      // The padded size is summed in 64 bits so three 32-bit fields cannot wrap. For example, a
      // 100-wide tile with no padding checked against a limit of 64 fails as 100x80.
      const std::uint64_t pw = std::uint64_t{t.width} + t.left + t.right;
      const std::uint64_t ph = std::uint64_t{t.height} + t.top + t.bottom;
      if (pw > texture_limit_ || ph > texture_limit_)
        return fail(fmt::format("raster tile {}x{} exceeds the device limit {}", pw, ph, texture_limit_));
      // The crop starts at x - left and y - top. Both must not underflow, and the padded crop must
      // fit inside the encoded image.
      if (t.x < t.left || t.y < t.top || t.x - t.left + pw > r.width || t.y - t.top + ph > r.height)
        return fail("raster tile crop exceeds its encoded source");
      // Tiles that are already resident, or already planned from another layer, are skipped. They
      // have still passed the checks above and still count toward `any`.
      if (tiles_.count(tile) != 0 || !seen.insert(tile).second) continue;
      plan.uploads.push_back(TileUpload{tile, t.x - t.left, t.y - t.top, static_cast<std::uint32_t>(pw),
                                        static_cast<std::uint32_t>(ph)});
    }
  }
  if (!any) return fail("encoded raster resource has no staged tile crops");
  it->second.planned = plan.uploads;
  it->second.planned_ready = true;
  return plan;
}

// Only a ticket whose plan succeeded commits. The entry is moved out and erased first, so the
// ticket is consumed. `staged_` may have changed since planning, which is why `layers` can be
// null.
CanvasResult<void> CanvasCore::commit_raster_upload(std::uint32_t ticket) {
  auto it = pending_.find(ticket);
  if (it == pending_.end() || !it->second.planned_ready)
    return unexpected(std::string("raster install is not pending"));
  PendingDecode pending = std::move(it->second);
  pending_.erase(it);
  const ResourceId id = pending.raster.id;
  // Tiles the plan found resident get a new tick now.
  const std::vector<raster::PreparedLayer>* layers = staged_ ? &staged_->manifest->layers : nullptr;
  for (std::size_t i = 0; layers && i < layers->size(); ++i) {
    const auto* content = std::get_if<raster::RasterContent>(&(*layers)[i].content);
    if (!content || content->source != id) continue;
    for (const raster::RasterTile& t : content->tiles) {
      auto tile = tiles_.find(raster::raster_tile_key(id, t));
      if (tile != tiles_.end()) tile->second.tick = next_tick(tick_counter_);
    }
  }
  for (const TileUpload& u : pending.planned) {
    // Tiles are counted at 4 bytes per pixel; a 1025 × 77 tile costs 315,700 bytes.
    const std::uint64_t bytes = std::uint64_t{u.width} * u.height * 4;
    // If the tile became resident meanwhile, the existing entry is kept and its bytes are not
    // added again. Its tick is refreshed either way.
    auto [slot, inserted] = tiles_.try_emplace(u.tile, ResidentTile{id, bytes, u.width, u.height, true, 0});
    if (inserted) resident_bytes_ = saturating_add(resident_bytes_, bytes);
    slot->second.tick = next_tick(tick_counter_);
  }
  const std::uint64_t length = pending.raster.bytes->size();
  installed_[id] = Installed{std::move(pending.raster), length, 0};
  installed_bytes_ = saturating_add(installed_bytes_, length);
  touch(id);
  trim();
  return {};
}

// An unknown ticket is a no-op.
void CanvasCore::abandon_install(std::uint32_t ticket) { pending_.erase(ticket); }

// Shares the encoded bytes for the caller's decoder, or returns null for an unknown ticket.
raster::SharedBytes CanvasCore::pending_bytes(std::uint32_t ticket) const {
  auto it = pending_.find(ticket);
  return it == pending_.end() ? nullptr : it->second.raster.bytes;
}

// Checks four things in order: every reference is installed and equal to the installed resource's
// own reference; each raster layer's source is an installed encoded raster of the layer's size;
// each glyph run's font is an installed font; and the origin is 0,0. Any layer that is not raster
// content is read as a list of vector items.
CanvasResult<void> CanvasCore::check_built(const raster::FrameManifest& m) const {
  for (const raster::ResourceRef& ref : m.resources) {
    const raster::PreparedResource* r = installed(ref.id);
    if (!r) return unexpected(invalid(fmt::format("prepared resource {} is not installed", ref.id.to_string())));
    if (raster::resource_ref(*r) != ref)
      return unexpected(
          invalid(fmt::format("installed prepared resource {} does not match its manifest reference", ref.id.to_string())));
  }
  for (const raster::PreparedLayer& layer : m.layers) {
    if (const auto* content = std::get_if<raster::RasterContent>(&layer.content)) {
      const raster::PreparedResource* r = installed(content->source);
      const auto* image = r ? std::get_if<raster::PreparedEncodedRaster>(r) : nullptr;
      if (!image) return unexpected(invalid("raster references a missing encoded source resource"));
      if (image->width != content->width || image->height != content->height)
        return unexpected(invalid("encoded source dimensions do not match the raster"));
      continue;
    }
    for (const raster::VectorItem& item : std::get<std::vector<raster::VectorItem>>(layer.content)) {
      const auto* run = std::get_if<raster::PreparedGlyphRun>(&item);
      if (!run) continue;
      const raster::PreparedResource* r = installed(run->font);
      if (!r || !std::holds_alternative<raster::PreparedFont>(*r))
        return unexpected(invalid("glyph run references a missing font resource"));
    }
  }
  if (m.origin.x != 0 || m.origin.y != 0)
    return unexpected(std::string("canvas requires a complete frame at origin 0,0"));
  return {};
}

CanvasResult<bool> CanvasCore::show(std::shared_ptr<const raster::FrameManifest> manifest, bool from_staged) {
  LURAFE_TRY(check_built(*manifest));
  const Uuid page = manifest->page;
  const std::uint64_t revision = manifest->serial;
  // Only a strictly older revision is refused; an equal revision is shown again. Refusal is
  // `false`, not an error.
  if (current_ && current_->page() == page && current_->revision() > revision) {
    if (from_staged) staged_.reset();
    trim();
    return false;
  }
  // Changing page ends all edit state, including opacity overrides.
  if (!current_ || current_->page() != page) {
    stroke_.reset();
    transform_.reset();
    opacity_.clear();
  } else {
    // The same page: an edit in progress ends; a finished one stays until a newer revision replaces it.
    if (stroke_ && (!stroke_->waiting || revision > stroke_->revision)) stroke_.reset();
    if (transform_ && (!transform_->waiting || revision > transform_->revision)) transform_.reset();
    // Opacity overrides survive only for layer ids still present in the new manifest.
    for (auto it = opacity_.begin(); it != opacity_.end();) {
      const bool present = std::any_of(manifest->layers.begin(), manifest->layers.end(),
                                       [&](const raster::PreparedLayer& l) { return l.id == it->first; });
      it = present ? std::next(it) : opacity_.erase(it);
    }
  }
  std::vector<ResourceId> ids = ids_of(*manifest);
  // The shown page is always entered in the cache; `trim` never evicts the current page from it.
  cached_[page] = CachedPage{manifest, next_tick(page_tick_counter_)};
  current_ = CurrentFrame{std::move(manifest), ids};
  ++shown_;
  for (const ResourceId& id : ids) touch(id);
  // Dropped before `trim`, so staged-only resources lose their protection.
  if (from_staged) staged_.reset();
  trim();
  mark_changed();
  draw_now_ = true;
  return true;
}

// A stale or unknown token returns `false`. Missing resources are an error, but the manifest stays
// staged so installs can continue.
CanvasResult<bool> CanvasCore::activate_frame(std::uint32_t token) {
  if (!staged_ || staged_->token != token) return false;
  if (const std::size_t missing = count_missing(staged_->resources))
    return unexpected(fmt::format("cached canvas manifest is missing {} resource(s)", missing));
  return show(staged_->manifest, true);
}

// Checks the same things as activation but stores the page without showing it. A cached serial
// that is strictly newer wins: the staging is dropped and the call returns `false`.
CanvasResult<bool> CanvasCore::cache_frame(std::uint32_t token) {
  if (!staged_ || staged_->token != token) return false;
  if (const std::size_t missing = count_missing(staged_->resources))
    return unexpected(fmt::format("staged canvas manifest is missing {} resource(s)", missing));
  LURAFE_TRY(check_built(*staged_->manifest));
  const Uuid page = staged_->manifest->page;
  auto it = cached_.find(page);
  if (it != cached_.end() && it->second.manifest->serial > staged_->manifest->serial) {
    staged_.reset();
    trim();
    return false;
  }
  cached_[page] = CachedPage{staged_->manifest, next_tick(page_tick_counter_)};
  staged_.reset();
  trim();
  return true;
}

// Shows a cached page only when the revision matches exactly and every resource is still
// installed. Otherwise it returns `false` without touching the staging.
CanvasResult<bool> CanvasCore::activate_page(std::string_view page_text, std::uint64_t revision) {
  const auto page = parse_uuid(page_text);
  if (!page) return unexpected(std::string("layer id is not a UUID"));
  auto it = cached_.find(*page);
  if (it == cached_.end() || it->second.manifest->serial != revision) return false;
  const std::vector<ResourceId> ids = ids_of(*it->second.manifest);
  if (count_missing(ids) != 0) return false;
  return show(it->second.manifest, false);
}

// Byte totals are reduced with a clamp at zero. Every resident tile cut from this source goes too,
// and its key is queued in `released_tiles_` for the caller to collect.
void CanvasCore::evict_resource(const ResourceId& id) {
  auto it = installed_.find(id);
  if (it == installed_.end()) return;
  installed_bytes_ -= std::min(installed_bytes_, it->second.bytes);
  installed_.erase(it);
  for (auto t = tiles_.begin(); t != tiles_.end();) {
    if (t->second.source != id) {
      ++t;
      continue;
    }
    resident_bytes_ -= std::min(resident_bytes_, t->second.bytes);
    released_tiles_.push_back(t->first);
    t = tiles_.erase(t);
  }
}

// Works in two phases. First, while more than `kMaxCachedPages` are cached, it drops the page with
// the smallest page tick, never the shown one. Then, while installed plus resident bytes exceed
// `kResourceByteBudget` or the installed count is over `kMaxInstalledResources`, it evicts the
// least recently touched unprotected resource. It can stay over budget when every resource is
// protected.
void CanvasCore::trim() {
  while (cached_.size() > kMaxCachedPages) {
    auto victim = cached_.end();
    for (auto it = cached_.begin(); it != cached_.end(); ++it) {
      if (current_ && it->first == current_->page()) continue;
      if (victim == cached_.end() || it->second.tick < victim->second.tick) victim = it;
    }
    if (victim == cached_.end()) break;
    cached_.erase(victim);
  }
  // The protected set is built after cache eviction, so an evicted page's resources become
  // evictable here.
  std::set<ResourceId> protect;
  if (staged_) protect.insert(staged_->resources.begin(), staged_->resources.end());
  if (current_) protect.insert(current_->resources.begin(), current_->resources.end());
  for (const auto& [page, entry] : cached_)
    for (const raster::ResourceRef& r : entry.manifest->resources) protect.insert(r.id);
  while (saturating_add(installed_bytes_, resident_bytes_) > kResourceByteBudget ||
         installed_.size() > kMaxInstalledResources) {
    auto victim = installed_.end();
    for (auto it = installed_.begin(); it != installed_.end(); ++it) {
      if (protect.count(it->first) != 0) continue;
      if (victim == installed_.end() || it->second.tick < victim->second.tick) victim = it;
    }
    if (victim == installed_.end()) break;
    // Copies the id first, because eviction erases the entry `victim->first` belongs to.
    evict_resource(ResourceId{victim->first});
  }
}

// Records a message only when a sample was pending.
void CanvasCore::cancel_sample(const char* message) {
  if (!sample_pending_) return;
  sample_pending_ = false;
  cancelled_sample_ = message;
}

// Installed resources, resident tiles and pending installs survive. Only the `trim` after the
// frames are dropped, with nothing left protected, evicts them, and then only down to the budget.
void CanvasCore::clear() {
  cancel_sample("color sample was cancelled by clear");
  current_.reset();
  ++shown_;
  staged_.reset();
  cached_.clear();
  trim();
  opacity_.clear();
  stroke_.reset();
  transform_.reset();
  mark_changed();
  draw_now_ = true;
}

// Sizes are in whole MiB. Target and overlays count 4 bytes per pixel, so 1280 × 800 is 4,096,000
// bytes and shows as 3MB.
std::string CanvasCore::textures() const {
  std::string overlays;
  for (const auto& o : overlays_) {
    if (!overlays.empty()) overlays += ",";
    overlays += fmt::format("{}x{}/{}MB", o[0], o[1], mib(std::uint64_t{o[0]} * o[1] * 4));
  }
  return fmt::format("pages={} rasters={}/{}MB encoded={}MB target={}x{}/{}MB overlays=[{}] surface={}x{}", cached_.size(),
                     tiles_.size(), mib(resident_bytes_), mib(installed_bytes_), target_[0], target_[1],
                     mib(std::uint64_t{target_[0]} * target_[1] * 4), overlays, surface_[0], surface_[1]);
}

// Keeps the first reason only; later calls return `false`.
bool CanvasCore::device_lost(std::string reason) {
  if (lost_) return false;
  lost_ = std::move(reason);
  return true;
}

// Can be called more than once. Unlike `clear`, it releases every tile key and empties everything,
// including pending installs. `lost_` is left as it was.
void CanvasCore::dispose() {
  if (disposed_) return;
  cancel_sample("color sample was cancelled by dispose");
  for (const auto& [id, tile] : tiles_) released_tiles_.push_back(id);
  tiles_.clear();
  resident_bytes_ = 0;
  installed_.clear();
  installed_bytes_ = 0;
  pending_.clear();
  current_.reset();
  ++shown_;
  staged_.reset();
  cached_.clear();
  opacity_.clear();
  stroke_.reset();
  transform_.reset();
  disposed_ = true;
}

// Disposal is reported ahead of device loss.
CanvasResult<void> CanvasCore::usable() const {
  if (disposed_) return unexpected(std::string("browser canvas is disposed"));
  if (lost_) return unexpected("WebGPU device is lost: " + *lost_);
  return {};
}

}  // namespace lurafe::canvas
