// The process-wide service context: the one Gateway of the translation service behind the gateway lock,
// the reader's settings behind the settings lock, the model catalogue behind its own lock, the font
// preferences behind a short synchronous lock, and the reader's glossaries. The start-up task builds it
// and installs it once; commands reach it through the account state (or `require`).
//
// The locks are taken one at a time, never one inside another. Service calls take a share of the
// Gateway under the gateway lock's read side and let the lock go before they call (`share_gateway`);
// only storing and forgetting the device token take the write side (a waiting writer is served before
// readers that come after it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cloud/data_file.h"
#include "cloud/gateway.h"
#include "cloud/glossary_store.h"
#include "detector/detector.h"
#include "persist/once_cell.h"
#include "record/ids.h"
#include "runtime/sync.h"
#include "runtime/task.h"
#include "wire/records/context.h"
#include "wire/records/settings.h"

namespace lurafe::cloud {

// The service's model catalogue (its offers and default).
struct Models;

// `added` families shown beside the built-in set; `defaults` target language -> family.
using FontPreferences = wire::FontPreferences;

// Log target of the service-backed stages' events.
inline constexpr std::string_view kStagesLogTarget = "lurafe_pipeline::stages::lurafe";

// Why a stage left a page, or one of its lines, as it was; in this order.
enum class NoteReason : std::uint8_t { NoText, NoArea, BlockRefunded, BlockUsed };
// "no_text", "no_area", "block_refunded", "block_used".
std::string_view note_reason_name(NoteReason reason) noexcept;

// One note of a service-backed stage: the page, the line's text layer or a block's text region when the
// note is about one, the error's own text when there was one.
struct StageNote {
  record::EntityId page;
  std::optional<record::EntityId> line;
  std::optional<std::string> detail;
  NoteReason reason = NoteReason::NoText;
  friend bool operator==(const StageNote&, const StageNote&) = default;
};

// The reader's settings kept beside the limiter's limit (which is the concurrency setting).
struct ReaderSettings {
  std::optional<std::string> default_model;
  bool keep_sound_effects = false;
  friend bool operator==(const ReaderSettings&, const ReaderSettings&) = default;
};

class LurafeContext {
 public:
  // The Gateway is held with its limiter as built (limit 5, no server limit).
  explicit LurafeContext(Gateway built);
  // With the file of the main detector model, as the start-up resolved it.
  LurafeContext(Gateway built, std::filesystem::path detector_path);
  ~LurafeContext();
  LurafeContext(const LurafeContext&) = delete;
  LurafeContext& operator=(const LurafeContext&) = delete;

  // The one installed context. A second install fails with "Lurafe context is already installed";
  // `require` without one fails with "Lurafe is not set up (no context installed)"; `current` gives
  // null then.
  static Result<void, Error> install(std::shared_ptr<LurafeContext> context);
  static Result<std::shared_ptr<LurafeContext>, Error> require();
  static std::shared_ptr<LurafeContext> current();
  // Tests only: forgets the installed context.
  static void uninstall_for_tests();

  // The Gateway behind the gateway lock (named for the runtime's read/write lock it is). The read side
  // (a const Gateway) is shared by every service call, the limiter's readers and the concurrency
  // commands; the write side is for the token changes alone.
  runtime::AsyncRwLocked<Gateway> runtime;
  // A share of the Gateway (Gateway::share) taken under the read side, which is let go at once.
  runtime::Task<Gateway> share_gateway();
  // The settings lock: readers copy a value, setters assign one and let go.
  runtime::AsyncRwLocked<ReaderSettings> settings;
  // The model catalogue last fetched from the service, whole; null until it is fetched.
  runtime::AsyncRwLocked<std::shared_ptr<const Models>> model_cache;

  FontPreferences font_preferences() const;
  void set_font_preferences(FontPreferences preferences);
  // The lettering family of a target language: the reader's default for exactly this tag, else the
  // built-in font set's dialogue family for it.
  std::string family_for_language(std::string_view tag) const;

  // The largest `settings.json` read, as for a project's summary; a longer file counts as damaged.
  static constexpr std::uintmax_t kMaxSettingsSize = 1u << 20;
  // Reads `settings.json` (all defaults on any failure; an invalid file is kept aside before the first
  // save), stores the model, the flag and the font preferences, sets the limiter's limit (clamped to 1
  // to 5) and remembers the path for later saves. File work runs on the blocking pool.
  runtime::Task<void> load_settings(std::filesystem::path path);
  // Writes the settings in force (model, flag, the limiter's configured limit, font preferences) to the
  // remembered path; success without a path. Saves run one at a time, each writing a snapshot taken
  // after the one before it was written; the file is replaced atomically.
  runtime::Task<Result<void, Error>> save_settings();
  const std::optional<std::filesystem::path>& settings_path() const noexcept { return settings_file_->path(); }

  // The reader's glossaries. Loading, saving and deleting touch the file: call them off the runtime's
  // threads when a path is set.
  GlossaryStore& glossary_store() noexcept { return glossaries_; }
  void load_glossaries(std::filesystem::path path) { glossaries_.load(std::move(path)); }
  std::vector<wire::Glossary> glossaries() const { return glossaries_.list(); }
  Result<wire::Glossary, Error> save_glossary(wire::Glossary glossary) { return glossaries_.save(std::move(glossary)); }
  Result<void, Error> delete_glossary(std::string_view id) { return glossaries_.remove(id); }

  // The family the reader's settings give for the key (a language tag; keys compared exactly) in the
  // installed context, else the built-in set's dialogue family for it. Never fails.
  static std::string with_settings(std::string_view key);

  // What one service step leaves about a page for a later one, kept for the life of the process (ids
  // are unique across projects). Each operation takes its map's lock for itself alone.
  //
  // The page id the service gave the page; forgotten when the service no longer holds the page.
  std::optional<std::string> service_page_id(const record::EntityId& page) const;
  void remember_service_page_id(const record::EntityId& page, std::string page_id);
  void forget_service_page_id(const record::EntityId& page);
  // The imageHash of the image last sent for the page.
  std::optional<std::string> image_hash(const record::EntityId& page) const;
  void remember_image_hash(const record::EntityId& page, std::string hash);

  // The price (credits) the service quoted for a page over the reader's allowance, kept until the job
  // takes it; a newer price replaces an older one.
  void remember_page_price(const record::EntityId& page, double price);
  std::optional<double> take_over_price(const record::EntityId& page);

  // Local detector. The pair is loaded from `detector_path` (the comic model beside it) on first use,
  // never at start-up, and then kept for the process. A failed load is "failed to load the detector at
  // {path}" with the model's failure as its cause, and leaves the cell empty: the next call loads again.
  // Two first calls at once may both load; the pair stored first is the one everybody keeps. Loading
  // reads files: call it off the runtime's threads (from a compute or blocking job).
  const std::filesystem::path& detector_path() const noexcept { return detector_path_; }
  Result<std::shared_ptr<const detector::DetectorPair>, Error> detector_pair() const;

  // Jobs: the allowance a job start agreed for each page (tenths of a credit), where the priced stages
  // look it up, and the notes the stages leave for the job's final record.
  //
  // Records the mark in the installed context (a newer mark replaces an older one); fails with "Lurafe
  // is not set up (no context installed)" when none is installed.
  static Result<void, Error> set_page_mark(const record::EntityId& page, std::uint32_t mark);
  std::optional<std::uint32_t> page_mark_of(const record::EntityId& page) const;
  // The page's mark (0 when none), taken out.
  std::uint32_t take_page_mark(const record::EntityId& page);
  // Removes the page's mark from the installed context; nothing when none is installed.
  static void drop_page_mark(const record::EntityId& page);
  // Notes a page, or a line of it, left as it was: an equal note already noted is not added again;
  // otherwise the event "left as it was" (target lurafe_pipeline::stages::lurafe; page, line when
  // there is one, reason) is logged and the note appended.
  void record_left_as_it_was(StageNote note);
  // Every note added since the last take, in the order added; the list is left empty.
  std::vector<StageNote> take_notes();

 private:
  std::filesystem::path detector_path_;
  persist::OnceCell<std::shared_ptr<const detector::DetectorPair>> detector_;
  mutable std::shared_mutex fonts_mutex_;
  FontPreferences fonts_;
  // Settings saves one at a time, so an older snapshot never overwrites a newer one.
  runtime::AsyncMutex settings_saves_;
  std::unique_ptr<DataFile> settings_file_;
  GlossaryStore glossaries_;
  std::mutex prices_mutex_;
  std::map<record::EntityId, double> page_prices_;
  mutable std::mutex page_ids_mutex_;
  std::map<record::EntityId, std::string> service_page_ids_;
  mutable std::mutex hashes_mutex_;
  std::map<record::EntityId, std::string> image_hashes_;

  // Jobs' page marks and notes.
  mutable std::mutex marks_mutex_;
  std::map<record::EntityId, std::uint32_t> page_marks_;
  std::mutex notes_mutex_;
  std::vector<StageNote> notes_;
};

}  // namespace lurafe::cloud
