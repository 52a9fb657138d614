// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class. The same compiler
// destroys temporaries made for a coroutine call's arguments twice, so callables passed to a coroutine
// are named first.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "cloud/context.h"

#include "cloud/settings.h"
#include "fonts/system.h"
#include "log/log.h"
#include "runtime/pool.h"

namespace lurafe::cloud {

namespace {

// The one installed context; install, require, current and uninstall_for_tests each read or change
// it only under g_installed_mutex.
std::mutex g_installed_mutex;
std::shared_ptr<LurafeContext> g_installed;

}  // namespace

// settings_file_ starts as a DataFile made without a path, which save_settings treats as nothing
// to write until load_settings replaces it.
LurafeContext::LurafeContext(Gateway built)
    : runtime(std::move(built)), settings_file_(std::make_unique<DataFile>()) {}

LurafeContext::LurafeContext(Gateway built, std::filesystem::path detector_path) : LurafeContext(std::move(built)) {
  detector_path_ = std::move(detector_path);
}

LurafeContext::~LurafeContext() = default;

Result<void, Error> LurafeContext::install(std::shared_ptr<LurafeContext> context) {
  std::lock_guard lock(g_installed_mutex);
  // A second install is refused rather than replacing the first, so every holder keeps seeing the
  // same context.
  if (g_installed) return unexpected(Error("Lurafe context is already installed"));
  g_installed = std::move(context);
  return {};
}

Result<std::shared_ptr<LurafeContext>, Error> LurafeContext::require() {
  std::lock_guard lock(g_installed_mutex);
  if (!g_installed) return unexpected(Error("Lurafe is not set up (no context installed)"));
  // Hands out a copy of the shared pointer, so the context outlives the lock even if it is
  // uninstalled afterwards.
  return g_installed;
}

std::shared_ptr<LurafeContext> LurafeContext::current() {
  std::lock_guard lock(g_installed_mutex);
  return g_installed;
}

void LurafeContext::uninstall_for_tests() {
  std::lock_guard lock(g_installed_mutex);
  g_installed.reset();
}

runtime::Task<Gateway> LurafeContext::share_gateway() {
  // The read guard lives only until share() has returned, so callers make their service calls
  // without holding the gateway lock.
  auto gateway = co_await runtime.read();
  co_return gateway->share();
}

FontPreferences LurafeContext::font_preferences() const {
  std::shared_lock lock(fonts_mutex_);
  return fonts_;
}

// Static: looks in the installed context's font defaults under the shared font lock, matching the
// key exactly; with no context or no entry it falls back to the built-in dialogue family.
std::string LurafeContext::with_settings(std::string_view key) {
  if (const std::shared_ptr<LurafeContext> context = current()) {
    std::shared_lock lock(context->fonts_mutex_);
    const auto& defaults = context->fonts_.defaults;
    if (const auto it = defaults.find(std::string(key)); it != defaults.end()) return it->second;
  }
  return fonts::default_dialogue_family(key);
}

void LurafeContext::set_font_preferences(FontPreferences preferences) {
  std::unique_lock lock(fonts_mutex_);
  fonts_ = std::move(preferences);
}

std::string LurafeContext::family_for_language(std::string_view tag) const {
  {
    // The font lock is scoped so the built-in fallback runs after it is let go.
    std::shared_lock lock(fonts_mutex_);
    if (auto it = fonts_.defaults.find(std::string(tag)); it != fonts_.defaults.end()) return it->second;
  }
  return fonts::default_dialogue_family(tag);
}

runtime::Task<void> LurafeContext::load_settings(std::filesystem::path path) {
  // The new file stays local until the load ends, so settings_file_ keeps the previous file
  // meanwhile.
  auto file = std::make_unique<DataFile>(std::move(path), kMaxSettingsSize);
  DataFile* f = file.get();
  // Runs on the blocking pool: text that reads but does not parse marks the file damaged, and any
  // failure gives the default settings.
  auto read = [f] {
    if (auto text = f->read()) {
      if (auto parsed = parse_saved_settings(*text)) return std::move(parsed).value();
      f->mark_damaged();
    }
    return default_saved_settings();
  };
  // `f` points into `file`, which lives in this coroutine frame across the await, so the blocking
  // job's pointer stays valid.
  wire::SavedSettings saved = co_await runtime::blocking(std::move(read));
  {
    // The settings lock is let go at the end of this block before the gateway lock is taken,
    // keeping the one-lock-at-a-time rule.
    auto guard = co_await settings.write();
    guard->default_model = std::move(saved.default_model);
    guard->keep_sound_effects = saved.keep_sound_effects;
  }
  set_font_preferences(std::move(saved.fonts));
  {
    auto gw = co_await runtime.read();
    // The limit is clamped here; the tests show a concurrency of 0 giving 1 and of 12 giving 5.
    gw->set_limit_of(saved.concurrency);
  }
  settings_file_ = std::move(file);
}

runtime::Task<Result<void, Error>> LurafeContext::save_settings() {
  // Without a path the save succeeds at once, without taking the save lock.
  if (!settings_file_->path()) co_return Result<void, Error>{};
  // Held until the write ends, so the snapshot and its write form one turn; a save that waits here
  // takes its snapshot after this write.
  auto in_turn = co_await settings_saves_.lock();
  wire::SavedSettings saved;
  {
    auto guard = co_await settings.read();
    saved.default_model = guard->default_model;
    saved.keep_sound_effects = guard->keep_sound_effects;
  }
  {
    auto gw = co_await runtime.read();
    // The limiter's configured limit, the value load_settings set (already clamped).
    saved.concurrency = gw->limiter()->limit();
  }
  saved.fonts = font_preferences();
  DataFile* file = settings_file_.get();
  // The encoded text is captured by value, so the blocking job reads nothing of the context but
  // the file object.
  auto write = [file, text = encode_saved_settings(saved)] { return file->write(text); };
  co_return co_await runtime::blocking(std::move(write));
}

void LurafeContext::remember_page_price(const record::EntityId& page, double price) {
  std::lock_guard lock(prices_mutex_);
  // A newer price for the same page replaces the older one.
  page_prices_.insert_or_assign(page, price);
}

// Removes the price as it returns it, so each quoted price is taken at most once.
std::optional<double> LurafeContext::take_over_price(const record::EntityId& page) {
  std::lock_guard lock(prices_mutex_);
  auto it = page_prices_.find(page);
  if (it == page_prices_.end()) return std::nullopt;
  const double price = it->second;
  page_prices_.erase(it);
  return price;
}

std::string_view note_reason_name(NoteReason reason) noexcept {
  switch (reason) {
    case NoteReason::NoText: return "no_text";
    case NoteReason::NoArea: return "no_area";
    case NoteReason::BlockRefunded: return "block_refunded";
    case NoteReason::BlockUsed: return "block_used";
  }
  // Reached only for a value outside the four enumerators, which reads as "no_text".
  return "no_text";
}

// Static: acts on the installed context, not on `this`, and fails with require's message when none
// is installed.
Result<void, Error> LurafeContext::set_page_mark(const record::EntityId& page, std::uint32_t mark) {
  auto context = require();
  if (!context) return unexpected(std::move(context).error());
  std::lock_guard lock((*context)->marks_mutex_);
  (*context)->page_marks_.insert_or_assign(page, mark);
  return {};
}

std::optional<std::uint32_t> LurafeContext::page_mark_of(const record::EntityId& page) const {
  std::lock_guard lock(marks_mutex_);
  auto it = page_marks_.find(page);
  if (it == page_marks_.end()) return std::nullopt;
  return it->second;
}

// Absence gives 0, the same as a stored mark of 0; page_mark_of tells the two apart.
std::uint32_t LurafeContext::take_page_mark(const record::EntityId& page) {
  std::lock_guard lock(marks_mutex_);
  auto it = page_marks_.find(page);
  if (it == page_marks_.end()) return 0;
  const std::uint32_t mark = it->second;
  page_marks_.erase(it);
  return mark;
}

// Static and quiet: with no installed context it does nothing.
void LurafeContext::drop_page_mark(const record::EntityId& page) {
  const std::shared_ptr<LurafeContext> context = current();
  if (!context) return;
  std::lock_guard lock(context->marks_mutex_);
  context->page_marks_.erase(page);
}

// Compares whole notes, detail included; an equal note already held returns before logging, so
// each distinct note logs once.
void LurafeContext::record_left_as_it_was(StageNote note) {
  std::lock_guard lock(notes_mutex_);
  for (const StageNote& n : notes_)
    if (n == note) return;
  const std::string page = note.page.to_string();
  // Empty when the note has no line; the logged event then omits the line field altogether.
  const std::string line = note.line ? note.line->to_string() : std::string();
  const std::string_view reason = note_reason_name(note.reason);
  if (note.line)
    log::info(kStagesLogTarget, "left as it was", {{"page", page}, {"line", line}, {"reason", reason}});
  else
    log::info(kStagesLogTarget, "left as it was", {{"page", page}, {"reason", reason}});
  notes_.push_back(std::move(note));
}

std::optional<std::string> LurafeContext::service_page_id(const record::EntityId& page) const {
  std::lock_guard lock(page_ids_mutex_);
  auto it = service_page_ids_.find(page);
  if (it == service_page_ids_.end()) return std::nullopt;
  return it->second;
}

void LurafeContext::remember_service_page_id(const record::EntityId& page, std::string page_id) {
  std::lock_guard lock(page_ids_mutex_);
  service_page_ids_.insert_or_assign(page, std::move(page_id));
}

void LurafeContext::forget_service_page_id(const record::EntityId& page) {
  std::lock_guard lock(page_ids_mutex_);
  service_page_ids_.erase(page);
}

std::optional<std::string> LurafeContext::image_hash(const record::EntityId& page) const {
  std::lock_guard lock(hashes_mutex_);
  auto it = image_hashes_.find(page);
  if (it == image_hashes_.end()) return std::nullopt;
  return it->second;
}

void LurafeContext::remember_image_hash(const record::EntityId& page, std::string hash) {
  std::lock_guard lock(hashes_mutex_);
  image_hashes_.insert_or_assign(page, std::move(hash));
}

std::vector<StageNote> LurafeContext::take_notes() {
  std::lock_guard lock(notes_mutex_);
  // Leaves notes_ empty, so a note is handed out by one take only.
  return std::exchange(notes_, {});
}

}  // namespace lurafe::cloud
