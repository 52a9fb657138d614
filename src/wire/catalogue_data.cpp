// The 96 interface commands in catalogue order, with their declared arguments, result types and
// descriptions. Keep the order: entry i of the catalogue is command i.
#include "wire/catalogue.h"
#include "wire/types/descriptors.h"

namespace lurafe::wire {
namespace {

// Each named reference carries only the descriptor pointer, with `inner` null. These constants
// have static storage, so the composite references below and the argument and command tables can
// point at them for the life of the program. One object per type shape is shared by every command
// that uses it.
constexpr TypeRef kLurafeaccount{TypeKind::Named, &types::kLurafeAccount, nullptr};
// Primitive kinds such as Bool carry neither pointer. `declare` tells them apart by `kind` alone.
constexpr TypeRef kBoolean{TypeKind::Bool, nullptr, nullptr};
constexpr TypeRef kTranslationmodels{TypeKind::Named, &types::kTranslationModels, nullptr};
// `kString` is the inner type of the nullable string below. A constexpr initializer can only take
// the address of an object already declared, so every inner reference must stay above the
// reference that points at it.
constexpr TypeRef kString{TypeKind::String, nullptr, nullptr};
// Nullable string: `inner` points at kString. It serves as an argument type where null has a
// meaning, such as `model` in set_default_model, and as a result, such as find_import_language
// when no language is found.
constexpr TypeRef kOptionalString{TypeKind::Nullable, nullptr, &kString};
// Unit is the result of commands that return nothing. A command whose `result` is kNothing still
// gets a success type and a `Result<unit, Error>`, unlike a command whose `result` is nullptr,
// which gets neither.
constexpr TypeRef kNothing{TypeKind::Unit, nullptr, nullptr};
constexpr TypeRef kServicestatus{TypeKind::Named, &types::kServiceStatus, nullptr};
constexpr TypeRef kProjectcontextview{TypeKind::Named, &types::kProjectContextView, nullptr};
constexpr TypeRef kStory{TypeKind::Named, &types::kStory, nullptr};
constexpr TypeRef kGlossary{TypeKind::Named, &types::kGlossary, nullptr};
// List of Glossary, the result of list_glossaries. `declare` maps the List kind to the generic
// list type and passes this element type through `inner`.
constexpr TypeRef kListOfGlossary{TypeKind::List, nullptr, &kGlossary};
constexpr TypeRef kConcurrencysetting{TypeKind::Named, &types::kConcurrencySetting, nullptr};
// Unsigned 32-bit integer, used for positions such as `index` and `requests`, and as the element
// of kListOfU32.
constexpr TypeRef kU32{TypeKind::U32, nullptr, nullptr};
constexpr TypeRef kSigninevent{TypeKind::Named, &types::kSignInEvent, nullptr};
// Channel whose messages are SignInEvent values. It is the type of sign_in's wire argument
// `on_event`. `declare` fills this message type into the shell's channel type.
constexpr TypeRef kChannelOfSigninevent{TypeKind::Channel, nullptr, &kSigninevent};
constexpr TypeRef kCanvasstate{TypeKind::Named, &types::kCanvasState, nullptr};
// Channel of CanvasState, one of the three channels that subscribe takes.
constexpr TypeRef kChannelOfCanvasstate{TypeKind::Channel, nullptr, &kCanvasstate};
constexpr TypeRef kJob{TypeKind::Named, &types::kJob, nullptr};
// Channel of Job, subscribe's `on_job`.
constexpr TypeRef kChannelOfJob{TypeKind::Channel, nullptr, &kJob};
constexpr TypeRef kProjectinfo{TypeKind::Named, &types::kProjectInfo, nullptr};
constexpr TypeRef kOptionalProjectinfo{TypeKind::Nullable, nullptr, &kProjectinfo};
// Three levels deep: Channel, then Nullable, then the named ProjectInfo. Each message on
// subscribe's `on_project` may be null. The middle level is kOptionalProjectinfo, which is also
// get_project's result.
constexpr TypeRef kChannelOfOptionalProjectinfo{TypeKind::Channel, nullptr, &kOptionalProjectinfo};
constexpr TypeRef kStartupstate{TypeKind::Named, &types::kStartupState, nullptr};
// List of u32, the `indices` of remove_import_images. They are positions in the chosen volume, per
// its description.
constexpr TypeRef kListOfU32{TypeKind::List, nullptr, &kU32};
constexpr TypeRef kImportpreview{TypeKind::Named, &types::kImportPreview, nullptr};
constexpr TypeRef kTaskprogress{TypeKind::Named, &types::kTaskProgress, nullptr};
// Channel of TaskProgress, shared by cut_import_webtoon, choose_import and export as their
// `on_progress`.
constexpr TypeRef kChannelOfTaskprogress{TypeKind::Channel, nullptr, &kTaskprogress};
constexpr TypeRef kWebtoonpreview{TypeKind::Named, &types::kWebtoonPreview, nullptr};
constexpr TypeRef kThumbnailbytes{TypeKind::Named, &types::kThumbnailBytes, nullptr};
constexpr TypeRef kPagesummary{TypeKind::Named, &types::kPageSummary, nullptr};
constexpr TypeRef kListOfPagesummary{TypeKind::List, nullptr, &kPagesummary};
constexpr TypeRef kPage{TypeKind::Named, &types::kPage, nullptr};
constexpr TypeRef kOptionalPage{TypeKind::Nullable, nullptr, &kPage};
constexpr TypeRef kProjectsummary{TypeKind::Named, &types::kProjectSummary, nullptr};
constexpr TypeRef kListOfProjectsummary{TypeKind::List, nullptr, &kProjectsummary};
constexpr TypeRef kPageimportsource{TypeKind::Named, &types::kPageImportSource, nullptr};
// EntityId is the identifier type of pages, layers, masks and blocks in the arguments below. The
// nullable and list forms that follow are built from this one object.
constexpr TypeRef kEntityid{TypeKind::Named, &types::kEntityId, nullptr};
// Nullable EntityId, used for import's `after` and move_pages' `before`. It is also commit_paint's
// `layer`, where null asks for the paint layer to be added.
constexpr TypeRef kOptionalEntityid{TypeKind::Nullable, nullptr, &kEntityid};
constexpr TypeRef kOptionalImportpreview{TypeKind::Nullable, nullptr, &kImportpreview};
constexpr TypeRef kJobid{TypeKind::Named, &types::kJobId, nullptr};
constexpr TypeRef kPageselection{TypeKind::Named, &types::kPageSelection, nullptr};
constexpr TypeRef kListOfEntityid{TypeKind::List, nullptr, &kEntityid};
// Double, used for rectangle coordinates (add_mask, add_line) and for credit amounts (`agree`,
// `credits`).
constexpr TypeRef kF64{TypeKind::F64, nullptr, nullptr};
constexpr TypeRef kTypographyupdate{TypeKind::Named, &types::kTypographyUpdate, nullptr};
constexpr TypeRef kListOfTypographyupdate{TypeKind::List, nullptr, &kTypographyupdate};
constexpr TypeRef kOptionalBoolean{TypeKind::Nullable, nullptr, &kBoolean};
constexpr TypeRef kF32{TypeKind::F32, nullptr, nullptr};
// Nullable f32, the `opacity` of set_visibility. A null here and in the neighbouring nullable
// `visible` lets each of the two be sent as null.
constexpr TypeRef kOptionalF32{TypeKind::Nullable, nullptr, &kF32};
constexpr TypeRef kScope{TypeKind::Named, &types::kScope, nullptr};
constexpr TypeRef kOperation{TypeKind::Named, &types::kOperation, nullptr};
constexpr TypeRef kExportformat{TypeKind::Named, &types::kExportFormat, nullptr};
// Nullable of List of EntityId, export's `pages`. Per the export description, a list means those
// pages and null means every page in project order.
constexpr TypeRef kOptionalListOfEntityid{TypeKind::Nullable, nullptr, &kListOfEntityid};
constexpr TypeRef kFontfamily{TypeKind::Named, &types::kFontFamily, nullptr};
constexpr TypeRef kListOfFontfamily{TypeKind::List, nullptr, &kFontfamily};
constexpr TypeRef kFontpreviewbytes{TypeKind::Named, &types::kFontPreviewBytes, nullptr};
constexpr TypeRef kFontdownload{TypeKind::Named, &types::kFontDownload, nullptr};
// Channel of FontDownload, the `on_progress` of download_font. Its messages report the bytes
// fetched so far.
constexpr TypeRef kChannelOfFontdownload{TypeKind::Channel, nullptr, &kFontdownload};
constexpr TypeRef kInstalledfont{TypeKind::Named, &types::kInstalledFont, nullptr};
constexpr TypeRef kListOfInstalledfont{TypeKind::List, nullptr, &kInstalledfont};
constexpr TypeRef kFontpreferences{TypeKind::Named, &types::kFontPreferences, nullptr};
constexpr TypeRef kCanvasgeneration{TypeKind::Named, &types::kCanvasGeneration, nullptr};
constexpr TypeRef kCanvasbytes{TypeKind::Named, &types::kCanvasBytes, nullptr};
constexpr TypeRef kCanvaspagepreparation{TypeKind::Named, &types::kCanvasPagePreparation, nullptr};
// Nullable CanvasPagePreparation, the result of prepare_canvas_page.
constexpr TypeRef kOptionalCanvaspagepreparation{TypeKind::Nullable, nullptr, &kCanvaspagepreparation};
constexpr TypeRef kRevision{TypeKind::Named, &types::kRevision, nullptr};
constexpr TypeRef kTransformframe{TypeKind::Named, &types::kTransformFrame, nullptr};
constexpr TypeRef kListOfTransformframe{TypeKind::List, nullptr, &kTransformframe};
// Nullable Revision, the result of commit_transform. Plain kRevision is the `expected_revision`
// argument of the three commit commands.
constexpr TypeRef kOptionalRevision{TypeKind::Nullable, nullptr, &kRevision};
constexpr TypeRef kOptionalF64{TypeKind::Nullable, nullptr, &kF64};
// Nullable JobId, the result of the line commands (clear_translations, set_lines_used,
// delete_lines, swap_lines, place_line). These return a run that may or may not exist, while
// add_line and read_line return a plain JobId.
constexpr TypeRef kOptionalJobid{TypeKind::Nullable, nullptr, &kJobid};
constexpr TypeRef kPoint{TypeKind::Named, &types::kPoint, nullptr};
// List of Point, the stroke path of commit_paint and commit_erase.
constexpr TypeRef kListOfPoint{TypeKind::List, nullptr, &kPoint};
constexpr TypeRef kPaintbrush{TypeKind::Named, &types::kPaintBrush, nullptr};
constexpr TypeRef kLayercommit{TypeKind::Named, &types::kLayerCommit, nullptr};
constexpr TypeRef kFrame{TypeKind::Named, &types::kFrame, nullptr};
constexpr TypeRef kPageblock{TypeKind::Named, &types::kPageBlock, nullptr};
constexpr TypeRef kListOfPageblock{TypeKind::List, nullptr, &kPageblock};
// ScriptSummary, read_script's result, is the last type reference. Any new one must be declared
// above the first argument array that refers to it.
constexpr TypeRef kScriptsummary{TypeKind::Named, &types::kScriptSummary, nullptr};

// Argument tables start here, one array per command, in declared order with injected entries
// included. This one holds only the injected account, so get_account's catalogue entry has no wire
// arguments. Its extent is deduced from the initializer, and the array converts to the `std::span`
// of its CommandSpec.
constexpr ArgumentSpec kArgs_get_account[] = {
    {"account", "account", true, nullptr},
};
// `refresh` is the wire argument. Its key equals its name because a name without an underscore is
// unchanged by camelCase conversion. The injected account follows it and is never sent.
constexpr ArgumentSpec kArgs_get_models[] = {
    {"refresh", "refresh", false, &kBoolean},
    {"account", "account", true, nullptr},
};
constexpr ArgumentSpec kArgs_set_default_model[] = {
    {"model", "model", false, &kOptionalString},
    {"account", "account", true, nullptr},
};
constexpr ArgumentSpec kArgs_get_service_status[] = {
    {"account", "account", true, nullptr},
};
constexpr ArgumentSpec kArgs_get_project_context[] = {
    {"project", "project", true, nullptr},
    {"account", "account", true, nullptr},
};
// One wire argument, `story`, followed by three injected ones (handle, project, account). Only
// `story` is a member of the call's argument object.
constexpr ArgumentSpec kArgs_set_project_context[] = {
    {"story", "story", false, &kStory},
    {"handle", "handle", true, nullptr},
    {"project", "project", true, nullptr},
    {"account", "account", true, nullptr},
};
constexpr ArgumentSpec kArgs_list_glossaries[] = {
    {"account", "account", true, nullptr},
};
constexpr ArgumentSpec kArgs_save_glossary[] = {
    {"glossary", "glossary", false, &kGlossary},
    {"account", "account", true, nullptr},
};
// Glossaries are deleted by a plain string `id`, not by an EntityId.
constexpr ArgumentSpec kArgs_delete_glossary[] = {
    {"id", "id", false, &kString},
    {"account", "account", true, nullptr},
};
constexpr ArgumentSpec kArgs_get_keep_sound_effects[] = {
    {"account", "account", true, nullptr},
};
constexpr ArgumentSpec kArgs_set_keep_sound_effects[] = {
    {"keep", "keep", false, &kBoolean},
    {"account", "account", true, nullptr},
};
constexpr ArgumentSpec kArgs_get_concurrency[] = {
    {"account", "account", true, nullptr},
};
// `requests` is a u32. Its range (1 to the setting's maximum) is stated in the command's
// description, not in this table.
constexpr ArgumentSpec kArgs_set_concurrency[] = {
    {"requests", "requests", false, &kU32},
    {"account", "account", true, nullptr},
};
// The injected account comes first here, before the channel. Injected entries may sit anywhere in
// declared order. The channel's key "onEvent" is camel_case_key("on_event"): the underscore is
// dropped and the `e` upper-cased.
constexpr ArgumentSpec kArgs_sign_in[] = {
    {"account", "account", true, nullptr},
    {"on_event", "onEvent", false, &kChannelOfSigninevent},
};
constexpr ArgumentSpec kArgs_sign_out[] = {
    {"account", "account", true, nullptr},
};
// subscribe takes three channels, one for canvas, job and project state, plus the injected handle.
// Keys "onCanvas", "onJob" and "onProject" follow the same conversion.
constexpr ArgumentSpec kArgs_subscribe[] = {
    {"handle", "handle", true, nullptr},
    {"on_canvas", "onCanvas", false, &kChannelOfCanvasstate},
    {"on_job", "onJob", false, &kChannelOfJob},
    {"on_project", "onProject", false, &kChannelOfOptionalProjectinfo},
};
// `pending` is injected in each of the import preview commands here. It names the state object in
// failure messages only.
constexpr ArgumentSpec kArgs_remove_import_images[] = {
    {"indices", "indices", false, &kListOfU32},
    {"pending", "pending", true, nullptr},
};
// The only wire argument is the progress channel, so the page supplies a channel and nothing else.
constexpr ArgumentSpec kArgs_cut_import_webtoon[] = {
    {"on_progress", "onProgress", false, &kChannelOfTaskprogress},
    {"pending", "pending", true, nullptr},
};
constexpr ArgumentSpec kArgs_get_webtoon_thumbnail[] = {
    {"index", "index", false, &kU32},
    {"pending", "pending", true, nullptr},
};
constexpr ArgumentSpec kArgs_get_project[] = {
    {"project", "project", true, nullptr},
};
constexpr ArgumentSpec kArgs_get_pages[] = {
    {"project", "project", true, nullptr},
};
constexpr ArgumentSpec kArgs_get_page[] = {
    {"project", "project", true, nullptr},
};
// Both arguments are injected, so list_projects' binding takes no wire arguments.
constexpr ArgumentSpec kArgs_list_projects[] = {
    {"library", "library", true, nullptr},
    {"project", "project", true, nullptr},
};
constexpr ArgumentSpec kArgs_create_project[] = {
    {"name", "name", false, &kString},
    {"handle", "handle", true, nullptr},
};
constexpr ArgumentSpec kArgs_open_project[] = {
    {"name", "name", false, &kString},
    {"handle", "handle", true, nullptr},
};
constexpr ArgumentSpec kArgs_delete_project[] = {
    {"name", "name", false, &kString},
    {"handle", "handle", true, nullptr},
};
// `new_name` becomes "newName", the camelCase example the header gives. Two wire strings precede
// the injected handle.
constexpr ArgumentSpec kArgs_rename_project[] = {
    {"name", "name", false, &kString},
    {"new_name", "newName", false, &kString},
    {"handle", "handle", true, nullptr},
};
constexpr ArgumentSpec kArgs_project_folder[] = {
    {"name", "name", false, &kString},
    {"library", "library", true, nullptr},
};
constexpr ArgumentSpec kArgs_close_project[] = {
    {"handle", "handle", true, nullptr},
};
// Two wire arguments and five injected ones. `after` is nullable, so the page may send null for
// it.
constexpr ArgumentSpec kArgs_import[] = {
    {"source", "source", false, &kPageimportsource},
    {"after", "after", false, &kOptionalEntityid},
    {"window", "window", true, nullptr},
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"processing", "processing", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
// Like import, this mixes a wire source, a progress channel and injected state. Its result is
// nullable because the dialog can be cancelled.
constexpr ArgumentSpec kArgs_choose_import[] = {
    {"source", "source", false, &kPageimportsource},
    {"on_progress", "onProgress", false, &kChannelOfTaskprogress},
    {"window", "window", true, nullptr},
    {"pending", "pending", true, nullptr},
};
constexpr ArgumentSpec kArgs_get_import_thumbnail[] = {
    {"index", "index", false, &kU32},
    {"pending", "pending", true, nullptr},
};
// Multi-word names convert underscore by underscore: "right_to_left" becomes "rightToLeft",
// "source_language" becomes "sourceLanguage", "in_order" becomes "inOrder". Six wire arguments
// precede the one injected handle.
constexpr ArgumentSpec kArgs_create_project_from_import[] = {
    {"name", "name", false, &kString},
    {"source_language", "sourceLanguage", false, &kString},
    {"target_language", "targetLanguage", false, &kString},
    {"right_to_left", "rightToLeft", false, &kBoolean},
    {"in_order", "inOrder", false, &kBoolean},
    {"webtoon", "webtoon", false, &kBoolean},
    {"handle", "handle", true, nullptr},
};
constexpr ArgumentSpec kArgs_find_import_language[] = {
    {"handle", "handle", true, nullptr},
};
constexpr ArgumentSpec kArgs_set_source_language[] = {
    {"source_language", "sourceLanguage", false, &kString},
    {"handle", "handle", true, nullptr},
};
constexpr ArgumentSpec kArgs_set_target_language[] = {
    {"target_language", "targetLanguage", false, &kString},
    {"handle", "handle", true, nullptr},
};
constexpr ArgumentSpec kArgs_select_edition[] = {
    {"language", "language", false, &kString},
    {"handle", "handle", true, nullptr},
};
// `model` is nullable. Per the description, null means the project's model.
constexpr ArgumentSpec kArgs_add_edition[] = {
    {"language", "language", false, &kString},
    {"model", "model", false, &kOptionalString},
    {"handle", "handle", true, nullptr},
};
constexpr ArgumentSpec kArgs_set_project_model[] = {
    {"model", "model", false, &kString},
    {"handle", "handle", true, nullptr},
};
constexpr ArgumentSpec kArgs_set_translate_in_order[] = {
    {"in_order", "inOrder", false, &kBoolean},
    {"handle", "handle", true, nullptr},
};
constexpr ArgumentSpec kArgs_set_translator_notes[] = {
    {"notes", "notes", false, &kString},
    {"handle", "handle", true, nullptr},
};
// report_timing's arguments are both wire strings with no injected entry. Its spec is the one
// below marked not asynchronous and declared without a result.
constexpr ArgumentSpec kArgs_report_timing[] = {
    {"label", "label", false, &kString},
    {"detail", "detail", false, &kString},
};
// The injected desktop is declared before the wire `page`. The bindings see only `page`, while the
// spec keeps the full declared order.
constexpr ArgumentSpec kArgs_select_page[] = {
    {"desktop", "desktop", true, nullptr},
    {"page", "page", false, &kEntityid},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
// canvas_channel is an injected argument of the page-editing commands. Having a null `type`, it is
// not a wire channel; its key "canvasChannel" only labels failures.
constexpr ArgumentSpec kArgs_rename_page[] = {
    {"page", "page", false, &kEntityid},
    {"label", "label", false, &kString},
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
constexpr ArgumentSpec kArgs_delete_pages[] = {
    {"pages", "pages", false, &kListOfEntityid},
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
constexpr ArgumentSpec kArgs_move_pages[] = {
    {"pages", "pages", false, &kListOfEntityid},
    {"before", "before", false, &kOptionalEntityid},
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
constexpr ArgumentSpec kArgs_set_source_text[] = {
    {"layer", "layer", false, &kEntityid},
    {"text", "text", false, &kString},
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
// set_translation's `text` is a nullable string. It takes the injected handle in addition to the
// canvas state.
constexpr ArgumentSpec kArgs_set_translation[] = {
    {"layer", "layer", false, &kEntityid},
    {"text", "text", false, &kOptionalString},
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
    {"handle", "handle", true, nullptr},
};
// A rectangle as four f64 wire values (x, y, width, height) on one page. The result is the new
// mask's EntityId.
constexpr ArgumentSpec kArgs_add_mask[] = {
    {"page", "page", false, &kEntityid},
    {"x", "x", false, &kF64},
    {"y", "y", false, &kF64},
    {"width", "width", false, &kF64},
    {"height", "height", false, &kF64},
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
constexpr ArgumentSpec kArgs_remove_mask[] = {
    {"mask", "mask", false, &kEntityid},
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
// clear_masks takes only the page. Per its description, the page's translation stays until it is
// translated again.
constexpr ArgumentSpec kArgs_clear_masks[] = {
    {"page", "page", false, &kEntityid},
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
constexpr ArgumentSpec kArgs_retranslate_page[] = {
    {"page", "page", false, &kEntityid},
    {"model", "model", false, &kOptionalString},
    {"handle", "handle", true, nullptr},
    {"desktop", "desktop", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
// A list of TypographyUpdate values, so several lines can be restyled in one call.
constexpr ArgumentSpec kArgs_set_typography[] = {
    {"updates", "updates", false, &kListOfTypographyupdate},
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
constexpr ArgumentSpec kArgs_preview_translation[] = {
    {"layer", "layer", false, &kEntityid},
    {"text", "text", false, &kOptionalString},
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
constexpr ArgumentSpec kArgs_fill_box[] = {
    {"layers", "layers", false, &kListOfEntityid},
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
// Besides the layer list, `visible` and `opacity` are nullable, so each may be sent as null.
constexpr ArgumentSpec kArgs_set_visibility[] = {
    {"layers", "layers", false, &kListOfEntityid},
    {"visible", "visible", false, &kOptionalBoolean},
    {"opacity", "opacity", false, &kOptionalF32},
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
constexpr ArgumentSpec kArgs_delete_layers[] = {
    {"layers", "layers", false, &kListOfEntityid},
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
// Moves `layer` under `parent` at position `index`. The result is the whole Page, not unit.
constexpr ArgumentSpec kArgs_move_layer[] = {
    {"layer", "layer", false, &kEntityid},
    {"parent", "parent", false, &kEntityid},
    {"index", "index", false, &kU32},
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
// Every argument of undo is injected, and redo's table is the same, so neither binding takes wire
// arguments.
constexpr ArgumentSpec kArgs_undo[] = {
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
    {"handle", "handle", true, nullptr},
};
constexpr ArgumentSpec kArgs_redo[] = {
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
    {"handle", "handle", true, nullptr},
};
// `job_channel` is injected, unlike the wire channels above. Here `type` is nullptr and the
// argument never appears in the wire argument list.
constexpr ArgumentSpec kArgs_process[] = {
    {"handle", "handle", true, nullptr},
    {"scope", "scope", false, &kScope},
    {"operation", "operation", false, &kOperation},
    {"project", "project", true, nullptr},
    {"processing", "processing", true, nullptr},
    {"job_channel", "jobChannel", true, nullptr},
};
// A job is stopped by its JobId, the result type returned by process and the other run-starting
// commands.
constexpr ArgumentSpec kArgs_stop_job[] = {
    {"job", "job", false, &kJobid},
    {"processing", "processing", true, nullptr},
};
// `pages` is the nullable list. The window is injected for the save dialog, per the description.
constexpr ArgumentSpec kArgs_export[] = {
    {"window", "window", true, nullptr},
    {"format", "format", false, &kExportformat},
    {"pages", "pages", false, &kOptionalListOfEntityid},
    {"on_progress", "onProgress", false, &kChannelOfTaskprogress},
    {"project", "project", true, nullptr},
    {"desktop", "desktop", true, nullptr},
};
constexpr ArgumentSpec kArgs_get_thumbnail[] = {
    {"page", "page", false, &kEntityid},
    {"project", "project", true, nullptr},
};
// The project is named by string, with project and library state injected. The result may be empty
// for a project without pages, per its description.
constexpr ArgumentSpec kArgs_get_project_cover[] = {
    {"name", "name", false, &kString},
    {"project", "project", true, nullptr},
    {"library", "library", true, nullptr},
};
constexpr ArgumentSpec kArgs_get_fonts[] = {
    {"desktop", "desktop", true, nullptr},
    {"account", "account", true, nullptr},
};
constexpr ArgumentSpec kArgs_get_font_preview[] = {
    {"family_name", "familyName", false, &kString},
    {"text", "text", false, &kOptionalString},
    {"desktop", "desktop", true, nullptr},
};
// `family` is a plain string. Progress comes through the FontDownload channel.
constexpr ArgumentSpec kArgs_download_font[] = {
    {"family", "family", false, &kString},
    {"on_progress", "onProgress", false, &kChannelOfFontdownload},
    {"desktop", "desktop", true, nullptr},
    {"account", "account", true, nullptr},
};
constexpr ArgumentSpec kArgs_get_installed_fonts[] = {
    {"desktop", "desktop", true, nullptr},
};
constexpr ArgumentSpec kArgs_get_font_preferences[] = {
    {"account", "account", true, nullptr},
};
constexpr ArgumentSpec kArgs_set_font_preferences[] = {
    {"preferences", "preferences", false, &kFontpreferences},
    {"desktop", "desktop", true, nullptr},
    {"account", "account", true, nullptr},
};
constexpr ArgumentSpec kArgs_get_canvas_manifest[] = {
    {"generation", "generation", false, &kCanvasgeneration},
    {"desktop", "desktop", true, nullptr},
};
// A canvas resource is addressed by generation plus a string name. The page-level variant below
// adds the page and its revision.
constexpr ArgumentSpec kArgs_get_canvas_resource[] = {
    {"generation", "generation", false, &kCanvasgeneration},
    {"resource", "resource", false, &kString},
    {"desktop", "desktop", true, nullptr},
};
constexpr ArgumentSpec kArgs_prepare_canvas_page[] = {
    {"page", "page", false, &kEntityid},
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
};
constexpr ArgumentSpec kArgs_get_canvas_page_manifest[] = {
    {"page", "page", false, &kEntityid},
    {"revision", "revision", false, &kRevision},
    {"desktop", "desktop", true, nullptr},
};
constexpr ArgumentSpec kArgs_get_canvas_page_resource[] = {
    {"page", "page", false, &kEntityid},
    {"revision", "revision", false, &kRevision},
    {"resource", "resource", false, &kString},
    {"desktop", "desktop", true, nullptr},
};
// `expected_revision` comes first among the wire arguments. The same key appears in commit_paint
// and commit_erase.
constexpr ArgumentSpec kArgs_commit_transform[] = {
    {"expected_revision", "expectedRevision", false, &kRevision},
    {"elements", "elements", false, &kListOfTransformframe},
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
// Here `agree` is a nullable f64, while read_line, translate_line and add_line take a required
// one.
constexpr ArgumentSpec kArgs_translate_pages[] = {
    {"pages", "pages", false, &kListOfEntityid},
    {"model", "model", false, &kOptionalString},
    {"agree", "agree", false, &kOptionalF64},
    {"handle", "handle", true, nullptr},
};
constexpr ArgumentSpec kArgs_clear_translations[] = {
    {"page", "page", false, &kEntityid},
    {"layers", "layers", false, &kListOfEntityid},
    {"handle", "handle", true, nullptr},
    {"desktop", "desktop", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
// read_line carries the amount the reader agreed to as `agree`. Its description ties it to a line
// added with add_line whose read was refused.
constexpr ArgumentSpec kArgs_read_line[] = {
    {"layer", "layer", false, &kEntityid},
    {"agree", "agree", false, &kF64},
    {"handle", "handle", true, nullptr},
};
// `layer` is nullable: null adds the paint layer, per the description. The brush and point list
// follow.
constexpr ArgumentSpec kArgs_commit_paint[] = {
    {"expected_revision", "expectedRevision", false, &kRevision},
    {"layer", "layer", false, &kOptionalEntityid},
    {"points", "points", false, &kListOfPoint},
    {"brush", "brush", false, &kPaintbrush},
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
constexpr ArgumentSpec kArgs_add_text_box[] = {
    {"frame", "frame", false, &kFrame},
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
// commit_erase takes a non-null `layer` and an f32 `diameter` where commit_paint has a brush.
constexpr ArgumentSpec kArgs_commit_erase[] = {
    {"expected_revision", "expectedRevision", false, &kRevision},
    {"layer", "layer", false, &kEntityid},
    {"points", "points", false, &kListOfPoint},
    {"diameter", "diameter", false, &kF32},
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
// `blocks` are EntityIds of page blocks as listed by page_blocks, which is the command the reader
// picks them from.
constexpr ArgumentSpec kArgs_retouch_page[] = {
    {"page", "page", false, &kEntityid},
    {"blocks", "blocks", false, &kListOfEntityid},
    {"handle", "handle", true, nullptr},
};
// `current` is injected and appears only in this table.
constexpr ArgumentSpec kArgs_page_blocks[] = {
    {"page", "page", false, &kEntityid},
    {"current", "current", true, nullptr},
};
constexpr ArgumentSpec kArgs_translate_line[] = {
    {"layer", "layer", false, &kEntityid},
    {"model", "model", false, &kOptionalString},
    {"agree", "agree", false, &kF64},
    {"desktop", "desktop", true, nullptr},
    {"project", "project", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
    {"handle", "handle", true, nullptr},
};
// add_line has the most wire arguments of any table here: six, namely a page, four rectangle
// values and `agree`. Three injected entries follow them.
constexpr ArgumentSpec kArgs_add_line[] = {
    {"page", "page", false, &kEntityid},
    {"x", "x", false, &kF64},
    {"y", "y", false, &kF64},
    {"width", "width", false, &kF64},
    {"height", "height", false, &kF64},
    {"agree", "agree", false, &kF64},
    {"handle", "handle", true, nullptr},
    {"desktop", "desktop", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
// `credits` is the price as the app showed it. Per the description, the call is refused when the
// price changed.
constexpr ArgumentSpec kArgs_agree_page[] = {
    {"page", "page", false, &kEntityid},
    {"credits", "credits", false, &kF64},
    {"handle", "handle", true, nullptr},
    {"desktop", "desktop", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
constexpr ArgumentSpec kArgs_set_lines_used[] = {
    {"page", "page", false, &kEntityid},
    {"layers", "layers", false, &kListOfEntityid},
    {"used", "used", false, &kBoolean},
    {"handle", "handle", true, nullptr},
    {"desktop", "desktop", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
constexpr ArgumentSpec kArgs_delete_lines[] = {
    {"page", "page", false, &kEntityid},
    {"layers", "layers", false, &kListOfEntityid},
    {"handle", "handle", true, nullptr},
    {"desktop", "desktop", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
// `a` and `b` are single-letter argument names and stay that way in their keys.
constexpr ArgumentSpec kArgs_swap_lines[] = {
    {"page", "page", false, &kEntityid},
    {"a", "a", false, &kEntityid},
    {"b", "b", false, &kEntityid},
    {"handle", "handle", true, nullptr},
    {"desktop", "desktop", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
constexpr ArgumentSpec kArgs_place_line[] = {
    {"page", "page", false, &kEntityid},
    {"index", "index", false, &kU32},
    {"layer", "layer", false, &kEntityid},
    {"handle", "handle", true, nullptr},
    {"desktop", "desktop", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
constexpr ArgumentSpec kArgs_order_is_right[] = {
    {"page", "page", false, &kEntityid},
    {"handle", "handle", true, nullptr},
    {"desktop", "desktop", true, nullptr},
    {"canvas_channel", "canvasChannel", true, nullptr},
};
// The window is the only argument and it is injected, so choose_script's binding takes none.
constexpr ArgumentSpec kArgs_choose_script[] = {
    {"window", "window", true, nullptr},
};
constexpr ArgumentSpec kArgs_read_script[] = {
    {"path", "path", false, &kString},
    {"handle", "handle", true, nullptr},
};
// `day` is a wire string that the description formats as `MM-DD`. The table does not constrain its
// shape.
constexpr ArgumentSpec kArgs_import_script[] = {
    {"path", "path", false, &kString},
    {"day", "day", false, &kString},
    {"handle", "handle", true, nullptr},
};

}  // namespace

// Each row holds the name, the asynchronous flag, the argument table, the result reference and the
// description, in that order. Position is identity: entry i is command i. More than kCommandCount
// initializers fails to compile, while fewer would leave trailing entries value-initialized with
// empty names and null pointers, so the list and the count must change together. Description lines
// each start with one blank and are joined by "\n". For example, get_models' text is two such
// lines. Empty descriptions are "".
constexpr CommandSpec kCommandSpecs[kCommandCount] = {
    {"get_account", true, kArgs_get_account, &kLurafeaccount,
     ""},
    {"get_models", true, kArgs_get_models, &kTranslationmodels,
     " The translation models that the translation service offers, with their prices;\n `refresh`: ask the service again (once asked, the list is held)."},
    {"set_default_model", true, kArgs_set_default_model, &kNothing,
     " Settings › Default translation model for new projects; `None` means the\n model that the translation service names."},
    {"get_service_status", true, kArgs_get_service_status, &kServicestatus,
     ""},
    {"get_project_context", true, kArgs_get_project_context, &kProjectcontextview,
     ""},
    {"set_project_context", true, kArgs_set_project_context, &kProjectcontextview,
     " Save the open project's story, characters and glossary choice; used for\n the pages read and lines translated from now on."},
    {"list_glossaries", true, kArgs_list_glossaries, &kListOfGlossary,
     ""},
    {"save_glossary", true, kArgs_save_glossary, &kGlossary,
     " Add a glossary (no id) or replace one; returns it as saved."},
    {"delete_glossary", true, kArgs_delete_glossary, &kNothing,
     " Delete a glossary; projects that used it translate without one."},
    {"get_keep_sound_effects", true, kArgs_get_keep_sound_effects, &kBoolean,
     " Settings › Leave sound effects untouched (saved with the app's data)."},
    {"set_keep_sound_effects", true, kArgs_set_keep_sound_effects, &kNothing,
     " Leave every sound effect as drawn (true), or translate those on a plain\n background (false, the default); used for pages translated from now on."},
    {"get_concurrency", true, kArgs_get_concurrency, &kConcurrencysetting,
     ""},
    {"set_concurrency", true, kArgs_set_concurrency, &kConcurrencysetting,
     " The number of requests sent to the translation service at once (1 to the\n setting's maximum), from the next request on; the service's own limit for\n the account still applies."},
    {"sign_in", true, kArgs_sign_in, &kNothing,
     " Start the browser device flow (RFC 8628). Events arrive on `on_event`;\n starting again abandons the previous attempt."},
    {"sign_out", true, kArgs_sign_out, &kNothing,
     ""},
    {"subscribe", true, kArgs_subscribe, &kStartupstate,
     ""},
    {"remove_import_images", true, kArgs_remove_import_images, &kImportpreview,
     " Leave images of the chosen volume out: they\n are not imported, their files stay. `indices` are positions in the volume."},
    {"cut_import_webtoon", true, kArgs_cut_import_webtoon, &kWebtoonpreview,
     " Cut the chosen images as a webtoon (the reader chose a long strip)."},
    {"get_webtoon_thumbnail", true, kArgs_get_webtoon_thumbnail, &kThumbnailbytes,
     " A page of the webtoon being imported, for the preview."},
    {"get_project", true, kArgs_get_project, &kOptionalProjectinfo,
     ""},
    {"get_pages", true, kArgs_get_pages, &kListOfPagesummary,
     ""},
    {"get_page", true, kArgs_get_page, &kOptionalPage,
     ""},
    {"list_projects", true, kArgs_list_projects, &kListOfProjectsummary,
     ""},
    {"create_project", true, kArgs_create_project, &kNothing,
     ""},
    {"open_project", true, kArgs_open_project, &kNothing,
     ""},
    {"delete_project", true, kArgs_delete_project, &kNothing,
     ""},
    {"rename_project", true, kArgs_rename_project, &kString,
     " Rename a project; the open project is closed, renamed and opened again."},
    {"project_folder", true, kArgs_project_folder, &kString,
     " The project's folder, for Show in file manager."},
    {"close_project", true, kArgs_close_project, &kNothing,
     ""},
    {"import", true, kArgs_import, &kNothing,
     ""},
    {"choose_import", true, kArgs_choose_import, &kOptionalImportpreview,
     " Pick a volume and decode it for the import screen; `None` when cancelled."},
    {"get_import_thumbnail", true, kArgs_get_import_thumbnail, &kThumbnailbytes,
     " A page of the chosen volume, for the page-order preview."},
    {"create_project_from_import", true, kArgs_create_project_from_import, &kNothing,
     " Create a project from the chosen volume, translating from\n `source_language` into `target_language`, its pages read right to left or\n not, translated in order or several at once, and open it."},
    {"find_import_language", true, kArgs_find_import_language, &kOptionalString,
     " Find the language of the volume chosen for import: a code, or\n nothing when Lurafe is not sure (the reader chooses)."},
    {"set_source_language", true, kArgs_set_source_language, &kNothing,
     " The project's source language, before any page is read (the\n reader's choice by Read and translate this page), the reading direction\n with it."},
    {"set_target_language", true, kArgs_set_target_language, &kNothing,
     " Change what the open project translates into. Pages translated before\n keep their translation; the reader can translate them again.\n The language of a volume nothing was read in yet: its one\n edition's, changed freely until the first page is read; after that the\n languages are editions, made with Translate into another language."},
    {"select_edition", true, kArgs_select_edition, &kNothing,
     " Open one of the project's editions: the pages show, count and\n run in it from now on."},
    {"add_edition", true, kArgs_add_edition, &kJobid,
     " Translate into another language: the edition is made and opened,\n then the volume is translated into it (every page: the ones read at the\n model's page price, the others at the page price). `model`: none, the\n project's."},
    {"set_project_model", true, kArgs_set_project_model, &kNothing,
     " Change the model the open project's pages are translated with:\n pages translated before keep their translation; the reader translates\n them again with it when they want."},
    {"set_translate_in_order", true, kArgs_set_translate_in_order, &kNothing,
     " Project settings › Translate in order: one page after another,\n each with the pages before it as context; off: several pages at once,\n each on its own. From the next run."},
    {"set_translator_notes", true, kArgs_set_translator_notes, &kNothing,
     " The open project's notes for the translator, used for the\n pages read and lines translated from now on."},
    {"report_timing", false, kArgs_report_timing, nullptr,
     " A timing measured in the UI, written to the app log (to find what is slow\n on the reader's machine)."},
    {"select_page", true, kArgs_select_page, &kPageselection,
     ""},
    {"rename_page", true, kArgs_rename_page, &kNothing,
     ""},
    {"delete_pages", true, kArgs_delete_pages, &kNothing,
     ""},
    {"move_pages", true, kArgs_move_pages, &kNothing,
     ""},
    {"set_source_text", true, kArgs_set_source_text, &kNothing,
     ""},
    {"set_translation", true, kArgs_set_translation, &kNothing,
     ""},
    {"add_mask", true, kArgs_add_mask, &kEntityid,
     " Mask a rectangle of the page off from translation."},
    {"remove_mask", true, kArgs_remove_mask, &kNothing,
     ""},
    {"clear_masks", true, kArgs_clear_masks, &kNothing,
     " Remove every mask on a page (the editor's \"Clear all masks\"); the\n translation stays until the page is translated again."},
    {"retranslate_page", true, kArgs_retranslate_page, &kJobid,
     " Translate a page over from scratch (the reader masked part of it, or\n wants a fresh run): the pipeline's regions, text and cleanup on it are\n dropped, then the full pipeline runs. Costs a page (the masked image is a\n new page to the gateway); its credit covers the translation with any\n model. `model`: none, the project's."},
    {"set_typography", true, kArgs_set_typography, &kNothing,
     ""},
    {"preview_translation", true, kArgs_preview_translation, &kNothing,
     " The text being typed in a box, drawn on the page as it will be lettered\n and not saved (the preview is the renderer's). `text` none: the page\n as saved again (typing ended without a change)."},
    {"fill_box", true, kArgs_fill_box, &kNothing,
     " Fill the box: the lines are set at the largest size that fits\n their box, and that size becomes their Size. The renderer finds it (a\n line without a size is laid out at the largest that fits), then it is\n written; one step to undo."},
    {"set_visibility", true, kArgs_set_visibility, &kNothing,
     ""},
    {"delete_layers", true, kArgs_delete_layers, &kNothing,
     ""},
    {"move_layer", true, kArgs_move_layer, &kPage,
     ""},
    {"undo", true, kArgs_undo, &kNothing,
     ""},
    {"redo", true, kArgs_redo, &kNothing,
     ""},
    {"process", true, kArgs_process, &kJobid,
     ""},
    {"stop_job", true, kArgs_stop_job, &kNothing,
     ""},
    {"export", true, kArgs_export, &kOptionalString,
     " Export `pages` (the editor's page), or every page (the project page), in\n project order. Returns where it was saved; `None` when the reader\n cancelled the dialog."},
    {"get_thumbnail", true, kArgs_get_thumbnail, &kThumbnailbytes,
     ""},
    {"get_project_cover", true, kArgs_get_project_cover, &kThumbnailbytes,
     " The first page of a project, for the project cards (open or not); empty\n when the project has no pages yet. Saved in the project's folder, so a\n closed project is not opened for it again."},
    {"get_fonts", true, kArgs_get_fonts, &kListOfFontfamily,
     ""},
    {"get_font_preview", true, kArgs_get_font_preview, &kFontpreviewbytes,
     ""},
    {"download_font", true, kArgs_download_font, &kNothing,
     " Fetch a family of Lurafe's set that is not on this computer: each face comes\n from the translation service, is checked against the set's size and hash, is\n stored in the app's font folder and is drawn with from then on;\n `on_progress` is told the bytes so far; a face already in the folder is not\n fetched again."},
    {"get_installed_fonts", true, kArgs_get_installed_fonts, &kListOfInstalledfont,
     " Every font installed on this computer but Lurafe's, with the target\n languages it has every character of: Settings › Add fonts."},
    {"get_font_preferences", true, kArgs_get_font_preferences, &kFontpreferences,
     " Settings › Fonts on this computer and Default font."},
    {"set_font_preferences", true, kArgs_set_font_preferences, &kNothing,
     " Settings › Fonts on this computer or Default font changed: saved,\n listed in the editor and used for lines lettered from now on. A default\n font is kept only for a target language and when it is a name."},
    {"get_canvas_manifest", true, kArgs_get_canvas_manifest, &kCanvasbytes,
     ""},
    {"get_canvas_resource", true, kArgs_get_canvas_resource, &kCanvasbytes,
     ""},
    {"prepare_canvas_page", true, kArgs_prepare_canvas_page, &kOptionalCanvaspagepreparation,
     ""},
    {"get_canvas_page_manifest", true, kArgs_get_canvas_page_manifest, &kCanvasbytes,
     ""},
    {"get_canvas_page_resource", true, kArgs_get_canvas_page_resource, &kCanvasbytes,
     ""},
    {"commit_transform", true, kArgs_commit_transform, &kOptionalRevision,
     ""},
    {"translate_pages", true, kArgs_translate_pages, &kJobid,
     " Translate pages again with a model (the project's Re-translate the\n volume, the editor's Re-translate this page): only the translation\n runs, then the pages are lettered again (local). Nothing is read again.\n `model`: none, the project's. Every line is translated again, the ones\n the reader edited too. The price is the model's, a page\n (a page's first translation after its read is in its credit)."},
    {"clear_translations", true, kArgs_clear_translations, &kOptionalJobid,
     " Clear lines' translations (the line list's trash on a line read\n from the page): the reading and the box stay; the page is lettered again\n (local, free) so their original lettering shows."},
    {"read_line", true, kArgs_read_line, &kJobid,
     " Read a line added with `add_line` whose read was refused for its price,\n now that the reader agreed to it (`agree`, credits), then clean and\n letter its page: the rest of `add_line`."},
    {"commit_paint", true, kArgs_commit_paint, &kLayercommit,
     " Paint a stroke on the page's paint layer (free, local): above\n the artwork, under the lettering. `layer` is that layer, or `None` to add it."},
    {"add_text_box", true, kArgs_add_text_box, &kLayercommit,
     " A text box the reader types: free, nothing is sent."},
    {"commit_erase", true, kArgs_commit_erase, &kLayercommit,
     " Erase paint from the page's paint layer: the artwork under it shows again."},
    {"retouch_page", true, kArgs_retouch_page, &kJobid,
     " Retouch this page (the editor's \"Retouch N blocks · 2N credits\", asked\n first): each chosen block comes back from the translation service without\n text and is put back, and the page's lines are lettered as they are; nothing\n is read or translated; one step in the history; a block that fails stays as\n it was."},
    {"page_blocks", true, kArgs_page_blocks, &kListOfPageblock,
     " The page's blocks in reading order (Retouch this page: the reader\n picks them, 2 credits each). None on a page whose text is all in balloons\n or that has no lines."},
    {"translate_line", true, kArgs_translate_line, &kNothing,
     " Translate one line again from its source text (the line panel's\n Re-translate this line with a model) at the model's line price,\n asked first; `agree`: the credits the reader agreed to at most (a\n line over its price is asked again with the server's number). The image\n is not read again. `model`: none, the project's."},
    {"add_line", true, kArgs_add_line, &kJobid,
     " Add a boxed line as the reader's, then read and translate it and clean\n and letter its page (two runs, the second once the first finished).\n Reading it (0.2) and translating it (the model's line price) are asked\n first; `agree`: the credits the reader agreed to at most. A call\n refused for its price leaves the line on the page, for `read_line` with\n the server's number, or to be deleted."},
    {"agree_page", true, kArgs_agree_page, &kJobid,
     " The reader agreed to the price of a page that a run skipped as over the\n allowance: the translation service charges it, the mark goes, and the page is\n read and translated with the project's model, then cleaned and lettered (its\n regions were kept by the run); `credits`: the price as the app showed it; the\n call is refused when the price changed."},
    {"set_lines_used", true, kArgs_set_lines_used, &kOptionalJobid,
     " Turn lines on or off (\"Use this line\"): an off line is hidden and keeps\n its original lettering. The page is cleaned again (local, free) when it\n has been cleaned before; returns that run."},
    {"delete_lines", true, kArgs_delete_lines, &kOptionalJobid,
     " Delete lines (their layer, text and region), then clean and letter the\n page again so their original lettering shows (local, free)."},
    {"swap_lines", true, kArgs_swap_lines, &kOptionalJobid,
     " Two lines' translations change places (a line\n dragged onto another box): the page lettered again."},
    {"place_line", true, kArgs_place_line, &kOptionalJobid,
     " A line not placed yet dropped on a box: the page lettered again."},
    {"order_is_right", true, kArgs_order_is_right, &kNothing,
     " Order is right: the page's Check the order mark goes; nothing is\n lettered again."},
    {"choose_script", true, kArgs_choose_script, &kOptionalString,
     " Import a script's file dialog: a text file; `None` when the reader\n cancels."},
    {"read_script", true, kArgs_read_script, &kScriptsummary,
     " The file chosen in Import a script: what it holds for the volume."},
    {"import_script", true, kArgs_import_script, &kJobid,
     " Start: the pages the script has lines for are segmented for it,\n their lines placed, cleaned and lettered. `day`: today as the\n reader's clock says it (`MM-DD`), for This page."},
};

// Binds the fixed-extent span directly to the static array, so nothing is copied or allocated. The
// span stays valid for the whole program, and construction from an array of exactly kCommandCount
// elements cannot throw.
std::span<const CommandSpec, kCommandCount> command_specs() noexcept { return kCommandSpecs; }

}  // namespace lurafe::wire
