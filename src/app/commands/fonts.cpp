// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "app/commands/fonts.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>

#include "app/state.h"
#include "base/utf8.h"
#include "cloud/account.h"
#include "cloud/context.h"
#include "cloud/error.h"
#include "cloud/font_catalogue.h"
#include "cloud/gateway.h"
#include "fonts/names.h"
#include "fonts/system.h"
#include "render/error.h"
#include "render/preview.h"
#include "runtime/pool.h"
#include "runtime/runtime.h"
#include "shell/shell.h"
#include "wire/json_writer.h"

namespace lurafe::app::commands {
namespace lf = ::lurafe::fonts;

namespace {

// Tags are matched byte for byte by is_target_language, so "EN" or "pt-br" are not target
// languages and their defaults are dropped by clean_preferences.
constexpr std::array<std::string_view, 11> kTargetLanguages = {"en", "ko", "fr", "it", "de", "id",
                                                               "ja", "pt-BR", "es-419", "zh-Hans", "zh-Hant"};

// Set faces only tell italic from non-italic: every non-italic face style maps to Normal, and
// Oblique can come only from installed faces.
wire::FontStyle style_of(lf::FaceStyle s) { return s == lf::FaceStyle::Italic ? wire::FontStyle::Italic : wire::FontStyle::Normal; }

wire::FontStyle style_of(lf::InstalledStyle s) {
  switch (s) {
    case lf::InstalledStyle::Normal: return wire::FontStyle::Normal;
    case lf::InstalledStyle::Italic: return wire::FontStyle::Italic;
    case lf::InstalledStyle::Oblique: return wire::FontStyle::Oblique;
  }
  // Reached only for a value outside the three named enumerators, which then reads as Normal.
  return wire::FontStyle::Normal;
}

// Only the last extension is cut: "Two-Bold.ttf" gives "Two-Bold", "Two.x.y" gives "Two.x", and a
// name with no dot such as "Twoplain" is returned whole.
std::string postscript_name_of(std::string_view file) {
  const auto dot = file.rfind('.');
  return std::string(dot == std::string_view::npos ? file : file.substr(0, dot));
}

// Clamps instead of wrapping. Two missing faces of 3,000,000,000 bytes sum to 6,000,000,000, which
// is reported as 4294967295.
std::uint32_t saturate32(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

Desktop& desktop_of(AppHandle& app) { return app.state<Desktop>(); }

// Every command and the preview get the registry through here, so they all share what
// lf::load_once yields for the system. The preview test sees exactly one registry build across
// several calls.
runtime::Task<lf::SharedRegistry> registry_of(const lf::FontSystem& system) { co_return co_await lf::load_once(system); }

// The lambda holds its own copy of the shared pointer, so the registry stays alive while the job
// runs on the compute pool. It takes the registry's mutex, as get_fonts does for registered_files.
runtime::Task<std::vector<lf::InstalledFamily>> installed_of(lf::SharedRegistry registry) {
  auto list = [registry] {
    std::lock_guard guard(registry->mutex);
    return registry->registry.installed_families();
  };
  co_return co_await runtime::compute(std::move(list));
}

// The catalogue over a handle on the context's gateway, taken under its read lock and let go at once.
runtime::Task<std::shared_ptr<lf::CatalogueClient>> catalogue_of(cloud::LurafeContext& context) {
  auto gateway = co_await context.runtime.read();
  co_return cloud::font_catalogue(*gateway);
}

// Both the desktop and the account state are required. Before the service context is installed the
// call therefore fails, while get_installed_fonts still works.
runtime::Task<shell::IpcReply> get_fonts(Call& call) {
  auto desktop = LURAFE_ARG(call.state<Desktop>("desktop"));
  auto account = LURAFE_ARG(call.state<cloud::AccountState>("account"));
  const std::shared_ptr<lf::FontSystem> system = desktop->font_system();
  // The font system's list always follows the kept preferences when the list is built.
  system->set_added_families(account->context()->font_preferences().added);
  const lf::SharedRegistry registry = co_await registry_of(*system);
  std::set<std::string, std::less<>> registered;
  {
    std::lock_guard guard(registry->mutex);
    registered = registry->registry.registered_files();
  }
  const lf::SharedFontSet set = system->font_set();
  const std::vector<std::string> added = system->added_families();
  std::vector<lf::InstalledFamily> installed;
  // The installed families are only used to look up added names, so the compute job is skipped
  // when nothing is added.
  if (!added.empty()) installed = co_await installed_of(registry);
  co_return text_reply(wire::to_json_text(font_list(*set, registered, added, installed)));
}

// Needs only the desktop state, so it answers before the service context exists.
runtime::Task<shell::IpcReply> get_installed_fonts(Call& call) {
  auto desktop = LURAFE_ARG(call.state<Desktop>("desktop"));
  const std::shared_ptr<lf::FontSystem> system = desktop->font_system();
  const auto installed = co_await installed_of(co_await registry_of(*system));
  std::vector<wire::InstalledFont> out;
  out.reserve(installed.size());
  for (const lf::InstalledFamily& f : installed) out.push_back(wire::InstalledFont{f.name, f.languages});
  co_return text_reply(wire::to_json_text(out));
}

runtime::Task<shell::IpcReply> get_font_preferences(Call& call) {
  auto account = LURAFE_ARG(call.state<cloud::AccountState>("account"));
  co_return text_reply(wire::to_json_text(account->context()->font_preferences()));
}

runtime::Task<shell::IpcReply> set_font_preferences(Call& call) {
  // The arguments are read before any state is touched, so a malformed record, such as one without
  // `defaults`, changes nothing.
  const wire::FontPreferences given = LURAFE_ARG(call.arg<wire::FontPreferences>("preferences"));
  auto desktop = LURAFE_ARG(call.state<Desktop>("desktop"));
  auto account = LURAFE_ARG(call.state<cloud::AccountState>("account"));
  const std::shared_ptr<cloud::LurafeContext> context = account->context();
  // Every consumer below sees the cleaned record, never the record as given.
  wire::FontPreferences cleaned = clean_preferences(given);
  // Renderer, then the kept record, then the file: a failed save leaves the first two changed.
  if (auto renderer = desktop->renderer())
    renderer->set_font_preferences(cleaned.added);
  else
    desktop->font_system()->set_added_families(cleaned.added);
  context->set_font_preferences(std::move(cleaned));
  co_return reply_of(co_await context->save_settings());
}

runtime::Task<shell::IpcReply> download_font(Call& call) {
  // The family is passed on as given. The progress records echo this spelling, for example
  // "patrick hand".
  const std::string family = LURAFE_ARG(call.arg<std::string>("family"));
  const shell::Channel progress_channel = LURAFE_ARG(call.channel("onProgress"));
  auto desktop = LURAFE_ARG(call.state<Desktop>("desktop"));
  auto account = LURAFE_ARG(call.state<cloud::AccountState>("account"));
  const std::shared_ptr<lf::FontSystem> system = desktop->font_system();
  // The account state is required here. The client shared_ptr is a local of this coroutine frame,
  // so the raw pointer passed below stays valid until download_family finishes.
  const std::shared_ptr<lf::CatalogueClient> client = co_await catalogue_of(*account->context());
  // A record that does not reach the page does not stop the download.
  lf::DownloadProgress progress = [progress_channel](const lf::FontDownload& d) {
    (void)progress_channel.send(wire::to_json_text(d));
  };
  co_return reply_of(co_await lf::download_family(*system, client.get(), family, std::move(progress)));
}

// The font preview: the family's face, the text laid out 96 pixels high, drawn and encoded as WebP, each
// step a compute-pool job. The steps' failures are font resource failures of the renderer.
runtime::Task<shell::IpcReply> get_font_preview(Call& call) {
  const std::string family = LURAFE_ARG(call.arg<std::string>("familyName"));
  // A missing or null text lets preview_text fall back to the family name.
  const std::optional<std::string> text = LURAFE_ARG(call.optional_arg<std::string>("text"));
  auto desktop = LURAFE_ARG(call.state<Desktop>("desktop"));
  auto failed = [](Error e) { return error_reply(render::RendererError::font_resource(std::move(e)).to_error()); };
  const std::shared_ptr<lf::FontSystem> system = desktop->font_system();
  const lf::SharedRegistry registry = co_await registry_of(*system);
  // The by-reference captures point into this coroutine frame, which stays alive while each
  // compute job is awaited.
  auto face = co_await runtime::compute([&] { return render::preview::resolve_face_job(family, registry); });
  // An unknown family stops here, before layout; the error keeps the name exactly as given, double
  // spaces included.
  if (!face) co_return failed(std::move(face).error());
  const std::string sample = render::preview::preview_text(text, family);
  auto scene = co_await runtime::compute([&] { return render::preview::layout_font_preview(*face, sample, *system); });
  if (!scene) co_return failed(std::move(scene).error());
  // The width comes from the layout. rasterize_font_preview rejects widths above 16383 before
  // drawing anything.
  auto webp = co_await runtime::compute([&] { return render::preview::rasterize_font_preview(scene->scene, scene->width); });
  if (!webp) co_return failed(std::move(webp).error());
  co_return bytes_reply(Bytes::from_vector(std::move(webp).value()));
}

}  // namespace

// A linear scan over the 11 tags, with case-sensitive comparison.
bool is_target_language(std::string_view tag) {
  return std::find(kTargetLanguages.begin(), kTargetLanguages.end(), tag) != kTargetLanguages.end();
}

// For example, added ["  Comic Sans  ", "comic sans", "   ", "Second"] becomes ["Comic Sans",
// "Second"]: the first spelling wins and blank names are dropped.
wire::FontPreferences clean_preferences(const wire::FontPreferences& given) {
  wire::FontPreferences out;
  for (const std::string& name : given.added) {
    const std::string_view trimmed = utf8::trim_white_space(name);
    if (trimmed.empty()) continue;
    // Each name is compared with every name kept so far through family_names_equal, so the cost
    // grows quadratically with the number of names.
    if (std::any_of(out.added.begin(), out.added.end(),
                    [&](const std::string& kept) { return lf::family_names_equal(kept, trimmed); }))
      continue;
    out.added.emplace_back(trimmed);
  }
  // Keys must be exact target tags. The family value is stored untrimmed: "  Noto Sans CJK TC "
  // keeps its spaces, and trimming only decides whether it is blank.
  for (const auto& [tag, family] : given.defaults) {
    if (is_target_language(tag) && !utf8::trim_white_space(family).empty()) out.defaults.emplace(tag, family);
  }
  return out;
}

std::vector<wire::FontFamily> font_list(const lf::FontSet& set, const std::set<std::string, std::less<>>& registered,
                                        const std::vector<std::string>& added,
                                        const std::vector<lf::InstalledFamily>& installed) {
  std::vector<wire::FontFamily> out;
  for (const lf::SetFamily& family : set.families) {
    wire::FontFamily f;
    f.name = family.family;
    f.metadata.languages = family.languages;
    f.metadata.category = std::string(lf::to_string(family.role));
    // all_of is true for a family with no faces, so a faceless family is listed as Bundled.
    const bool all_carried =
        std::all_of(family.faces.begin(), family.faces.end(), [](const lf::SetFace& x) { return x.bundled; });
    const bool all_registered =
        !registered.empty() && std::all_of(family.faces.begin(), family.faces.end(),
                                           [&](const lf::SetFace& x) { return registered.contains(x.file); });
    // Bundled takes precedence over Downloaded. Downloaded requires every face, carried ones
    // included, to be among the registered files; a single unregistered face leaves the family
    // Available.
    f.sources = {all_carried ? wire::FontSource::Bundled
                             : all_registered ? wire::FontSource::Downloaded : wire::FontSource::Available};
    // Sums the bytes of the faces that are neither carried nor registered. With nothing
    // registered, "Two" gives 10+20+30+40 = 100, and its two carried faces add nothing.
    std::uint64_t missing = 0;
    for (const lf::SetFace& face : family.faces) {
      wire::FontFace w;
      w.postscript_name = postscript_name_of(face.file);
      w.weight = face.weight;
      if (face.weight_range) w.weight_range = wire::FontRange{face.weight_range->first, face.weight_range->second};
      w.style = style_of(face.style);
      f.faces.push_back(std::move(w));
      if (!face.bundled && !registered.contains(face.file)) {
        // The check face.bytes > max - missing comes before the addition, so the sum stops at the
        // uint64 maximum instead of wrapping.
        missing = face.bytes > std::numeric_limits<std::uint64_t>::max() - missing ? std::numeric_limits<std::uint64_t>::max()
                                                                                 : missing + face.bytes;
      }
    }
    // Faces are ordered by wire::FontStyle order, then weight, then name. Two-Regular (400) comes
    // before Two-Bold, Two.x and Twoplain (700, ordered by name), and italics come last.
    std::stable_sort(f.faces.begin(), f.faces.end(), [](const wire::FontFace& a, const wire::FontFace& b) {
      if (a.style != b.style) return a.style < b.style;
      if (a.weight != b.weight) return a.weight < b.weight;
      return a.postscript_name < b.postscript_name;
    });
    // The same role string fills both metadata.category and role.
    f.role = std::string(lf::to_string(family.role));
    f.download_bytes = saturate32(missing);
    out.push_back(std::move(f));
  }
  // Added names keep their given order, and only those found installed are listed.
  // family_names_equal matches "dejavu sans" to "DejaVu Sans" but not "ärger sans" to "Ärger
  // Sans"; "Gone Sans", not installed, is skipped.
  for (const std::string& name : added) {
    const auto it = std::find_if(installed.begin(), installed.end(),
                                 [&](const lf::InstalledFamily& i) { return lf::family_names_equal(i.name, name); });
    if (it == installed.end()) continue;
    wire::FontFamily f;
    // The installed spelling is shown, not the added one. download_bytes and role keep their
    // defaults for computer families.
    f.name = it->name;
    f.metadata.languages = it->languages;
    f.sources = {wire::FontSource::Computer};
    for (const lf::InstalledFace& face : it->faces) {
      wire::FontFace w;
      w.postscript_name = face.postscript_name;
      w.weight = face.weight;
      if (face.weight_range) w.weight_range = wire::FontRange{face.weight_range->first, face.weight_range->second};
      w.style = style_of(face.style);
      f.faces.push_back(std::move(w));
    }
    out.push_back(std::move(f));
  }
  return out;
}

namespace fonts {

runtime::Task<Result<void, Error>> ensure_language_family(AppHandle& app, std::string language) {
  // try_get lets provisioning run before the account state exists; the built-in default family is
  // used then.
  const std::shared_ptr<cloud::AccountState> account = app.states().try_get<cloud::AccountState>();
  std::shared_ptr<lf::CatalogueClient> client;
  std::string family;
  if (account) {
    client = co_await catalogue_of(*account->context());
    // Gives the reader's family for the language, else the set's default: "ko" yields "Noto Sans
    // KR" when no default is kept.
    family = account->context()->family_for_language(language);
  } else {
    family = lf::default_dialogue_family(language);
  }
  const std::shared_ptr<lf::FontSystem> system = desktop_of(app).font_system();
  // A family outside the set, such as a computer family chosen as the Korean default, needs
  // nothing, and no request is made.
  if (lf::find_by_name(*system->font_set(), family) == nullptr) co_return Result<void, Error>{};
  // A client is made only when none came from the context and a shell exists. If making it fails,
  // client stays null and download_family gets nullptr; a family that must be fetched then fails
  // with the client error.
  if (!client && app.shell() != nullptr) {
    // Before the service context exists: a gateway of its own, as the refresh has.
    if (auto made = cloud::make_font_catalogue(app.shell()->config().version)) client = std::move(made).value();
  }
  lf::DownloadOptions options;
  // Nothing to fetch needs no fonts folder: without one, work in a carried family's language goes on.
  options.folder_only_when_fetching = true;
  // No progress callback is passed.
  co_return co_await lf::download_family(*system, client.get(), family, {}, options);
}

}  // namespace fonts

namespace {
// Both values are taken by value so the coroutine frame owns them for the whole refresh; the
// spawning function returns at once. A failed client Result is passed on to refresh_font_set as
// is.
runtime::Task<void> refresh_held(std::shared_ptr<lf::FontSystem> system,
                                 Result<std::shared_ptr<lf::CatalogueClient>, Error> client) {
  co_await lf::refresh_font_set(*system, std::move(client), cloud::service_host());
}
}  // namespace

void start_font_set_refresh(AppHandle& app, std::string version) {
  std::shared_ptr<lf::FontSystem> system = desktop_of(app).font_system();
  // The refresh's own gateway lives as long as the refresh.
  auto client = cloud::make_font_catalogue(version);
  // spawn does not wait: this function returns before the refresh has done any work.
  runtime::spawn(app.executor(), refresh_held(std::move(system), std::move(client)));
}

void install_font_provisioning(AppHandle& app) {
  // The lambda keeps a raw pointer, so the AppHandle must outlive the desktop's provisioning
  // callback.
  AppHandle* handle = &app;
  desktop_of(app).set_provisioning([handle](std::string language) -> runtime::Task<Result<void, Error>> {
    return fonts::ensure_language_family(*handle, std::move(language));
  });
}

// These strings are the IPC command names the page calls; each maps to one handler above.
void register_fonts_commands(CommandTable& table) {
  table.set("get_fonts", &get_fonts);
  table.set("get_installed_fonts", &get_installed_fonts);
  table.set("get_font_preferences", &get_font_preferences);
  table.set("set_font_preferences", &set_font_preferences);
  table.set("download_font", &download_font);
  table.set("get_font_preview", &get_font_preview);
}

}  // namespace lurafe::app::commands
