// The font list, a download's progress, the installed fonts, the preferences and the preview bytes.
#include "wire/types/build.h"

namespace lurafe::wire::types {
using namespace build;


namespace {

constexpr std::string_view kModule = "lurafe_app::commands::fonts";

// Two u16 bounds; FontFace refers to it as its optional weight_range, beside the single required
// weight.
Definition font_range(Registry&) { return record({field("minimum", u16()), field("maximum", u16())}); }

// style refers to FontStyle in layers.cpp, which is built with snake_case, unlike TextAlignment
// and WritingMode, which keep their variants' own capitals.
Definition font_face(Registry& r) {
  return record({field("postscript_name", text()), field("weight", u16()),
                 field("weight_range", opt(r.reference(kFontRange))), field("style", r.reference(kFontStyle))});
}

// Only primary_script and category are optional; the four lists are always present and may be
// empty.
Definition font_metadata(Registry& r) {
  return record({field("primary_script", opt(text())), field("scripts", r.list_of(text())),
                 field("languages", r.list_of(text())), field("category", opt(text())),
                 field("classifications", r.list_of(text())), field("use_cases", r.list_of(text()))});
}

// Unit variants only, with snake_case names; FontFamily holds a list of these, so one family can
// have several sources at once.
Definition font_source(Registry&) {
  return union_of({unit_variant("Bundled", " Compiled into the app."),
                   unit_variant("Downloaded", " Downloaded from the translation service; kept in the app's font folder."),
                   unit_variant("Available", " In Lurafe's set, not on this computer yet: `download_font` fetches it."),
                   unit_variant("Computer", " Installed on this computer, added in Settings.")},
                  snake_case());
}

// role is plain text and not a names() enumeration like FontSource; download_bytes is a u32,
// unlike the counts elsewhere that go through overridden with f64.
Definition font_family(Registry& r) {
  return record({field("name", text(), " The name the family is listed by."),
                 field("aliases", r.list_of(text()), " Its names in other languages: found by them too."),
                 field("metadata", r.reference(kFontMetadata)), field("sources", r.list_of(r.reference(kFontSource))),
                 field("faces", r.list_of(r.reference(kFontFace))),
                 field("role", text(), " What the family is for: `dialogue`, `narration` or `sfx`."),
                 field("download_bytes", u32(), " Bytes still to download before it can be used; 0 once on this computer.")});
}

// All four fields are required; received and total are u32 counts and family and file are text.
Definition font_download(Registry&) {
  return record({field("family", text()), field("file", text()), field("received", u32()), field("total", u32())});
}

// name is text, and languages is a list of text that may be empty when the font lacks characters
// for every target language.
Definition installed_font(Registry& r) {
  return record({field("name", text()),
                 field("languages", r.list_of(text()),
                       " The target languages it has every character of (`en`, `zh-Hans`,\n"
                       " `zh-Hant`, `ko`).")});
}

// defaults is built with ordered_map from text to text, so each language appears as a key with one
// family name; added is a plain list.
Definition font_preferences(Registry& r) {
  return record({field("added", r.list_of(text()), " Installed families the font list shows beside the app's own faces."),
                 field("defaults", ordered_map(text(), text()),
                       " A target language and the family its lines are lettered in from now on;\n"
                       " a language without an entry uses the app's own face for it.")});
}

}  // namespace

// Nine descriptors share kModule; FontFace, FontRange, FontMetadata and FontSource are reached
// only through FontFamily's fields.
const Descriptor kFontFamily{kModule, "FontFamily", "", &font_family};
const Descriptor kFontFace{kModule, "FontFace", "", &font_face};
const Descriptor kFontRange{kModule, "FontRange", "", &font_range};
const Descriptor kFontMetadata{kModule, "FontMetadata", "", &font_metadata};
const Descriptor kFontSource{kModule, "FontSource", "", &font_source};
const Descriptor kFontDownload{kModule, "FontDownload",
                               " How far a family's download is: bytes received of the total, over all\n"
                               " of its faces still to fetch.",
                               &font_download};
const Descriptor kInstalledFont{kModule, "InstalledFont", " A font installed on this computer: Settings › Add fonts.",
                                &installed_font};
const Descriptor kFontPreferences{kModule, "FontPreferences", " Settings › Fonts on this computer and Default font.",
                                  &font_preferences};
// Shares byte_wrapper, declared in build.h and defined in canvas.cpp.
const Descriptor kFontPreviewBytes{kModule, "FontPreviewBytes", "", &byte_wrapper};

}  // namespace lurafe::wire::types
