// The font system: the one source of font faces for shaping and drawing. It holds the fonts folder,
// the current font set with the cell its registry is built into (the two travel together and are
// replaced together), and the computer families the reader added. The registry (`FontRegistry`) is
// the loaded state: a face collection with the carried faces, the downloaded faces and computer
// families copied in on demand, the installed-font listing once made, and the resolution cache.
//
// Locks, always taken in this order: the system's reader-writer lock (held only to copy or exchange
// the pair, except by has_family), the registry's mutex (held for one whole registry operation), the
// process-wide prepared-resource map's mutex.
//
// Resolution rules the collection leaves open, as this system decides them:
// - A family's face is chosen by CSS font matching (width, then slant, then weight); a variable face
//   is set to the asked weight on its `wght` axis (clamped to the axis).
// - An asked italic or oblique drawn with an upright face is skewed by 14 degrees (or the asked oblique
//   angle); an asked weight of 600 or more drawn with a face of 500 or less is emboldened.
// - The fallbacks for a script are the collection's families whose first face holds every character of
//   ICU's sample string for the script; families of the set that list the asked language come first,
//   then the others in registration order.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "fonts/face_collection.h"
#include "fonts/font_set.h"
#include "fonts/installed.h"
#include "persist/once_cell.h"
#include "raster/prepared.h"
#include "runtime/once_cell.h"
#include "runtime/task.h"

struct hb_face_t;
struct hb_font_t;
struct hb_shape_plan_t;

namespace lurafe::fonts {

// The prepared font resource of one font file: a copy of its bytes and their content key
// (`raster::font_resource_key`).
struct PreparedFontResource {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  raster::ResourceId key;
};

// Filled once, on first use, by whoever draws with the file; shared by every resolved face of the file
// while any of them lives.
using PreparedResourceSlot = persist::OnceCell<PreparedFontResource>;

// The slot of a file identity: the live one when there is one, else a new one. Entries whose slot died
// are dropped on the way; the map never keeps a slot alive.
std::shared_ptr<PreparedResourceSlot> prepared_resource_slot(std::uint64_t file_identity);
// The number of live slots (for tests).
std::size_t prepared_resource_slot_count();

// Fills the slot from the face's file when empty and gives the resource.
const PreparedFontResource& prepared_resource(PreparedResourceSlot& slot, const FontFile& file);

// Shared handles of HarfBuzz objects (destroyed with their last handle).
using HbFace = std::shared_ptr<hb_face_t>;
using HbFont = std::shared_ptr<hb_font_t>;
using HbShapePlan = std::shared_ptr<hb_shape_plan_t>;

// A face's shape plans, filled by the shaper: most recently used first. `key` is the shaper's own
// encoding of what a plan depends on.
struct ShapePlanCache {
  struct Entry {
    std::string key;
    HbShapePlan plan;
  };
  std::mutex mutex;
  std::vector<Entry> plans;
};

// One usable face: what shaping and drawing need of it.
struct ResolvedFace {
  std::string family;           // the collection's family name, "Unknown" when it has none
  std::string full_name;        // name ID 4, English preferred; the family when absent
  std::string postscript_name;  // name ID 6, likewise
  std::vector<std::int16_t> coordinates;  // normalized variation coordinates (2.14) of the synthesis
  HbFont shaping_instance;                // the face at the synthesis's variation settings
  FontFile file;                          // the whole file and its identity
  std::shared_ptr<PreparedResourceSlot> prepared_resource;
  HbFace shaping_data;
  std::shared_ptr<ShapePlanCache> plan_cache;
  Synthesis synthesis;
  std::uint32_t index = 0;

  std::uint64_t file_identity() const { return file.identity; }
};

enum class QueryStyle : std::uint8_t { Normal, Italic, Oblique };

// The key of the resolution cache; equal when every field is (the floats bit for bit).
struct FaceQuery {
  std::vector<std::string> families;
  std::vector<std::string> fallback_families;
  float width = 100;
  float weight = 400;
  QueryStyle style = QueryStyle::Normal;
  float oblique_degrees = 14;  // only for Oblique
  std::vector<std::string> scripts;
  std::optional<std::string> language;

  bool operator<(const FaceQuery& o) const;
  bool operator==(const FaceQuery& o) const;
};

struct FaceAttributes {
  QueryStyle style = QueryStyle::Normal;
  std::optional<float> oblique_degrees;  // none: 14
  float width_ratio = 1.0f;
  float weight = 400;
};

// The scripts a text uses as ISO 15924 codes, in order of first appearance: Common and Inherited add
// nothing, Bopomofo, Hiragana and Katakana count as Han, "Zsye" is added when a character above
// U+1EFFF occurred, and "Latn" stands for a text without any.
std::vector<std::string> text_scripts(std::string_view text);

// The carried face of that exact file name, or none.
std::optional<std::span<const std::uint8_t>> carried_face(std::string_view file);
// The program's own copy of the font set (read once; the process stops when it cannot be read).
SharedFontSet built_in_font_set();
// The stored text of that copy.
std::string_view built_in_font_set_text();
// Whether the program carries the face (for FontSet::parse).
bool is_carried_face(std::string_view file);

// The dialogue family the built-in set gives the language.
std::string default_dialogue_family(std::string_view tag);

// Refuses names that could lead outside the fonts folder or onto its own files: empty, ".", "..",
// a '/' or '\\' or NUL, "index.json", and names ending in ".part" or ".partial".
// "{} is not a plain file name"
Result<void, Error> check_plain_file_name(std::string_view file);

class FontRegistry {
 public:
  // Registers every usable face of the set: carried faces from the program, the others from the fonts
  // folder when their file has the set's size. Faces that cannot be used are skipped silently.
  static FontRegistry build(SharedFontSet set, const std::optional<std::filesystem::path>& fonts_folder,
                            std::shared_ptr<SystemFontSource> computer = nullptr);
  // How many builds this process started (for tests and benchmarks).
  static std::uint64_t builds_started();

  // Registers a just-downloaded face of the set (the bytes are taken over).
  Result<void, Error> add_downloaded_face(std::string_view file, std::vector<std::uint8_t>&& bytes);
  // Copies a computer family's faces in; true when it is (now) available from the computer.
  bool load_computer_family(std::string_view name);

  Result<std::vector<ResolvedFace>, Error> resolve_faces(std::span<const std::string> families,
                                                         std::span<const std::string> fallback_families,
                                                         const FaceAttributes& attributes,
                                                         std::span<const std::string> scripts,
                                                         std::optional<std::string_view> language);
  Result<ResolvedFace, Error> resolve_family(std::string_view name);

  // The installed families (made once).
  const std::vector<InstalledFamily>& installed_families();

  const SharedFontSet& font_set() const { return font_set_; }
  const std::set<std::string, std::less<>>& registered_files() const { return registered_files_; }
  const FaceCollection& collection() const { return collection_; }
  std::size_t resolution_cache_size() const { return resolution_cache_.size(); }

 private:
  FontRegistry() = default;
  SystemFontSource& computer();
  Result<ResolvedFace, Error> make_resolved_face(const FaceMatch& match);
  const std::vector<std::string>& script_fallback_families(const std::string& script,
                                                          const std::optional<std::string>& language);

  FaceCollection collection_;
  std::shared_ptr<SystemFontSource> computer_;  // made when first needed unless given
  std::optional<std::vector<InstalledFamily>> installed_cache_;
  SharedFontSet font_set_;
  std::set<std::string, std::less<>> registered_files_;
  std::map<FaceQuery, std::vector<ResolvedFace>> resolution_cache_;
  std::set<std::string, std::less<>> loaded_computer_families_;
  std::map<std::string, std::vector<std::string>> script_fallbacks_;  // by script and language
};

// The registry as shared: used only under its mutex.
struct LockedRegistry {
  explicit LockedRegistry(FontRegistry r) : registry(std::move(r)) {}
  std::mutex mutex;
  FontRegistry registry;
};
using SharedRegistry = std::shared_ptr<LockedRegistry>;
using RegistryCell = runtime::OnceCell<SharedRegistry>;

// What a line asks of the fonts.
struct TextFontRequest {
  std::optional<std::string> preferred_family;
  std::optional<std::uint16_t> weight;
  std::optional<QueryStyle> style;
  std::vector<std::string> families;  // further families, in order
  std::string_view text;
  std::optional<std::string> language;
};

class FontSystem {
 public:
  FontSystem(SharedFontSet set, std::optional<std::filesystem::path> fonts_folder,
             std::shared_ptr<SystemFontSource> computer = nullptr);

  const std::optional<std::filesystem::path>& fonts_folder() const { return fonts_folder_; }
  SharedFontSet font_set() const;
  // The current pair, copied under the read lock.
  std::pair<SharedFontSet, std::shared_ptr<RegistryCell>> current() const;
  // Whether the registry of the current set is built.
  bool prepared() const;

  void set_added_families(std::vector<std::string> families);
  std::vector<std::string> added_families() const;

  // Whether the family can be drawn: true before the registry exists, true for a family of the set
  // (ASCII case ignored), else whether the computer has it (copying it in).
  bool has_family(std::string_view name) const;

  // The faces for a text, in the order shaping tries them. Fails with "font system was not prepared
  // before shaping" before the registry exists.
  Result<std::vector<ResolvedFace>, Error> fonts_for_text(const TextFontRequest& request) const;

  // The registry of the current set, built on the compute pool on first need (once per set; a
  // cancelled or failed build leaves it to the next caller).
  runtime::Task<SharedRegistry> load_registry() const;

  // Replaces set and registry together (the registry built for that set).
  void install(SharedFontSet set, SharedRegistry registry);

  // Counts the changes that can make lettering drawn earlier with fallback faces draw differently:
  // a set installed, a face added, a computer family copied in.
  std::uint64_t change_count() const { return changes_->load(std::memory_order_acquire); }
  void note_change() const { changes_->fetch_add(1, std::memory_order_acq_rel); }

 private:
  std::optional<std::filesystem::path> fonts_folder_;
  std::shared_ptr<SystemFontSource> computer_;
  mutable std::shared_mutex lock_;
  SharedFontSet font_set_;
  std::shared_ptr<RegistryCell> registry_cell_;
  mutable std::shared_mutex added_lock_;
  std::vector<std::string> added_families_;
  std::shared_ptr<std::atomic<std::uint64_t>> changes_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The registry of the system's current set (FontRegistry::load_once).
runtime::Task<SharedRegistry> load_once(const FontSystem& system);

}  // namespace lurafe::fonts
