// The shelf, the open project, its pages, their layers and regions, and the text and typography of a
// line.
#include "wire/types/build.h"

namespace lurafe::wire::types {
using namespace build;
namespace {

constexpr std::string_view kModule = "lurafe_app::commands::project";

// Every count and time here goes through overridden with f64, while name and target_lang are text
// and glossary optional text; editions holds one EditionSummary for each edition.
Definition project_summary(Registry& r) {
  return record({field("name", text()), overridden("pages", f64()),
                 overridden("done", f64(), " Pages finished: translated, or found without text to translate."),
                 overridden("blocked", f64(), " Pages the content check refused (skipped, not done)."),
                 overridden("bytes", f64(), " Space the project takes on disk."),
                 field("target_lang", text(),
                       " Its first edition's language (one of `TARGET_LANGUAGES`) and the\n"
                       " glossary it uses."),
                 field("glossary", opt(text())),
                 field("editions", r.list_of(r.reference(kEditionSummary)),
                       " Every edition's pages done, in the project's order."),
                 overridden("opened", f64(), " Last opened or changed, and created (ms since 1970), for sorting."),
                 overridden("created", f64()), field("webtoon", boolean(), " A webtoon, told apart on the list.")});
}

// lang as text and done as an f64 count through overridden, one per entry in ProjectSummary's
// editions.
Definition edition_summary(Registry&) { return record({field("lang", text()), overridden("done", f64())}); }

// revision and active_page come by reference, so they travel as a plain number and as optional
// UUID text; can_undo and can_redo are plain flags, and webtoon is a WebtoonInfo only when
// present.
Definition project_info(Registry& r) {
  return record(
      {field("name", text()), field("revision", r.reference(kRevision)), field("active_page", opt(r.reference(kEntityId))),
       field("can_undo", boolean()), field("can_redo", boolean()),
       field("target_language", text(),
             " The edition open: what the project translates into now\n"
             " (`lurafe_pipeline::TARGET_LANGUAGES`)."),
       field("editions", r.list_of(text()), " The project's editions, in the order made."),
       field("source_language", text(), " The language of its pages (`lurafe_pipeline::SOURCE_LANGUAGES`)."),
       field("model", opt(text()),
             " The model its pages are translated with, when the project chose\n"
             " one; none: the reader's default."),
       field("notes", text(), " The reader's notes for the translator."),
       field("translate_in_order", boolean(),
             " Translate in order: one page after another, each with the\n"
             " pages before it as context; off: several at once, each on its own."),
       field("webtoon", opt(r.reference(kWebtoonInfo)),
             " A webtoon: its pages at their own height, and Export's long image and\n"
             " original slices; none for a volume of pages.")});
}

// slices is a count through overridden with f64; ProjectInfo holds this record only when its
// optional webtoon field is set.
Definition webtoon_info(Registry&) {
  return record({field("slices_fit", boolean(), " The pages are still the pages as cut: exporting the original slices works."),
                 overridden("slices", f64())});
}

// file and day are both plain text, so the day carries no typed date on the wire.
Definition script_mark(Registry&) { return record({field("file", text()), field("day", text())}); }
// Two u32 counts, lines against boxes; PageSummary holds it in the optional check_order field.
Definition order_count(Registry&) { return record({field("lines", u32()), field("boxes", u32())}); }
// One script line's text and an sfx flag; PageSummary lists these under not_placed.
Definition not_placed_view(Registry&) { return record({field("text", text()), field("sfx", boolean())}); }

// The flags and counts here describe a page without its layers; layer_count, texts and to_retouch
// go through overridden with f64, over_price is an optional plain f64 and over_what the optional
// text its doc explains.
Definition page_summary(Registry& r) {
  return record({
      field("id", r.reference(kEntityId)),
      field("label", text()),
      field("size", r.reference(kPageSize)),
      field("source_asset", opt(text())),
      overridden("layer_count", f64()),
      field("translated", boolean(), " At least one text layer has a translation."),
      field("detected", boolean(),
            " Detection has run (it always leaves a text mask, even on a page\n"
            " without text)."),
      overridden("texts", f64(), " Text layers on the page."),
      field("retouched", boolean(),
            " Retouched (Retouch this page): the page without text is the\n"
            " page's."),
      field("lines_deleted", boolean(),
            " The page was read and has no line left because the reader deleted\n"
            " them (not because none was found)."),
      field("blocked", boolean(), " Refused by the content check and not translated: batch runs skip it."),
      field("blocked_refunded", boolean(),
            " A refused page's credit came back (refused by the image check);\n"
            " refused once read, it did not."),
      field("over_price", opt(f64()),
            " A run skipped the page as over the allowance: what it needs in\n"
            " credits, as the server said, and what for (`page`: its read and first\n"
            " translation, by hand with Read and translate this page again;\n"
            " `translation`: a translation again; `read`: a boxed line's read)."),
      field("over_what", opt(text())),
      overridden("to_retouch", f64(),
                 " Lines whose text is on the art and not retouched yet: the page\n"
                 " is to retouch while there is one."),
      field("script", opt(r.reference(kScriptMark)),
            " Lettered from the reader's script (Import translation): its file and the\n"
            " day."),
      field("check_order", opt(r.reference(kOrderCount)),
            " The script's lines and the boxes found differ in number:\n"
            " Check the order."),
      field("not_placed", r.list_of(r.reference(kNotPlacedView)), " The script's lines no box took yet."),
  });
}

// The full form of a page: id, label and size as in PageSummary, plus every Layer and every
// AnalysisRegion.
Definition page(Registry& r) {
  return record({field("id", r.reference(kEntityId)), field("label", text()), field("size", r.reference(kPageSize)),
                 field("layers", r.list_of(r.reference(kLayer))),
                 field("regions", r.list_of(r.reference(kAnalysisRegion)))});
}

// f64 width and height, used by both Page and PageSummary.
Definition page_size(Registry&) { return record({field("width", f64()), field("height", f64())}); }

Definition layer(Registry& r) {
  // These three lambdas return a new field definition on each call, because each of the five
  // variants starts with id and parent and has visibility.
  auto id = [&] { return field("id", r.reference(kEntityId)); };
  auto parent = [&] { return field("parent", opt(r.reference(kEntityId))); };
  auto visibility = [&] { return field("visibility", r.reference(kLayerVisibility)); };
  // Image and Artwork have the same fields; Text's geometry is optional where theirs is required,
  // its content is boxed through box_of, and snake_case is passed "type".
  return union_of(
      {fields_variant("Group", {id(), parent(), visibility(), field("name", text()),
                                field("role", opt(r.reference(kGroupRole)))}),
       fields_variant("Text",
                      {id(), parent(), field("geometry", opt(r.reference(kGeometry))), field("angle_degrees", opt(f32())),
                       visibility(), field("content", r.box_of(r.reference(kTextContent))),
                       field("typography", opt(r.reference(kTypography))), field("layout", r.reference(kTextLayoutKind)),
                       field("automatic_region", opt(r.reference(kEntityId))),
                       field("manual", boolean(), " A line the reader outlined (the Outline tool), not the pipeline's."),
                       field("to_retouch", boolean(), " Its text is on the art and not retouched yet.")}),
       fields_variant("Raster", {id(), parent(), visibility(), field("image", opt(text())), field("name", text()),
                                 field("kind", r.reference(kRasterLayerKind))}),
       fields_variant("Image",
                      {id(), parent(), field("geometry", r.reference(kGeometry)), visibility(), field("image", text())}),
       fields_variant("Artwork",
                      {id(), parent(), field("geometry", r.reference(kGeometry)), visibility(), field("image", text())})},
      snake_case("type"));
}

// visible is a flag and opacity an f32, held as two separate fields.
Definition layer_visibility(Registry&) { return record({field("visible", boolean()), field("opacity", f32())}); }
// A single variant, Text, in snake_case; Group layers hold it as an optional role.
Definition group_role(Registry&) { return names({"Text"}, snake_case()); }
// Only a list of Points, so an outline is a point list of any length, an empty one included.
Definition geometry(Registry& r) { return record({field("points", r.list_of(r.reference(kPoint)))}); }

// Each region has its own id, an optional parent id, a required Geometry, kind as plain text and
// an optional label.
Definition analysis_region(Registry& r) {
  return record({field("id", r.reference(kEntityId)), field("parent", opt(r.reference(kEntityId))),
                 field("geometry", r.reference(kGeometry)), field("kind", text()), field("label", opt(text()))});
}

// source and translation are both optional, so a text content may carry either, both or neither;
// source_region is an optional entity id.
Definition text_content(Registry& r) {
  return record({field("id", r.reference(kEntityId)), field("source", opt(r.reference(kSourceText))),
                 field("translation", opt(r.reference(kTranslation))), field("role", opt(text())),
                 field("source_region", opt(r.reference(kEntityId)))});
}

// language is optional text, and edited is a required flag.
Definition source_text(Registry&) {
  return record({field("text", text()), field("language", opt(text())),
                 field("edited", boolean(),
                       " Corrected by the reader: Re-translate translates this text instead of\n"
                       " reading the image again.")});
}

// model is optional text; the language is optional text here as it is in SourceText.
Definition translation(Registry&) {
  return record({field("text", text()), field("language", opt(text())),
                 field("model", opt(text()), " The model that made it; none when the reader wrote it.")});
}

// Every field except auto_fit is optional, so each can be left unset on its own; the colours use
// the same four-u8 array as PaintBrush.
Definition typography(Registry& r) {
  return record({field("preferred_font", opt(text())), field("font_weight", opt(u16())),
                 field("font_style", opt(r.reference(kFontStyle))), field("size", opt(f32())),
                 field("auto_fit", boolean()), field("color", opt(fixed(u8(), 4))),
                 field("stroke_color", opt(fixed(u8(), 4))), field("stroke_width", opt(f32())),
                 field("alignment", opt(r.reference(kTextAlignment))),
                 field("writing_mode", opt(r.reference(kWritingMode))),
                 field("line_height", opt(f32()), " Line spacing (column spacing when vertical), in font sizes."),
                 field("letter_spacing", opt(f32()), " Extra room after each character, in font sizes.")});
}

}  // namespace

// All nineteen descriptors share kModule, and only EditionSummary has a doc of its own.
const Descriptor kProjectSummary{kModule, "ProjectSummary", "", &project_summary};
const Descriptor kEditionSummary{kModule, "EditionSummary", " One edition on the shelf.", &edition_summary};
const Descriptor kProjectInfo{kModule, "ProjectInfo", "", &project_info};
const Descriptor kWebtoonInfo{kModule, "WebtoonInfo", "", &webtoon_info};
const Descriptor kScriptMark{kModule, "ScriptMark", "", &script_mark};
const Descriptor kOrderCount{kModule, "OrderCount", "", &order_count};
const Descriptor kNotPlacedView{kModule, "NotPlacedView", "", &not_placed_view};
const Descriptor kPageSummary{kModule, "PageSummary", "", &page_summary};
const Descriptor kPage{kModule, "Page", "", &page};
const Descriptor kPageSize{kModule, "PageSize", "", &page_size};
// Layer refers by reference to Geometry, TextContent, Typography, LayerVisibility, GroupRole and
// two layers.cpp enumerations, so those descriptors must all be registered for it to build.
const Descriptor kLayer{kModule, "Layer", "", &layer};
const Descriptor kLayerVisibility{kModule, "LayerVisibility", "", &layer_visibility};
const Descriptor kGroupRole{kModule, "GroupRole", "", &group_role};
const Descriptor kGeometry{kModule, "Geometry", "", &geometry};
const Descriptor kAnalysisRegion{kModule, "AnalysisRegion", "", &analysis_region};
const Descriptor kTextContent{kModule, "TextContent", "", &text_content};
const Descriptor kSourceText{kModule, "SourceText", "", &source_text};
const Descriptor kTranslation{kModule, "Translation", "", &translation};
const Descriptor kTypography{kModule, "Typography", "", &typography};

}  // namespace lurafe::wire::types
