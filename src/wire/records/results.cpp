/*
 * Writes each result record as one JSON object, opening it, emitting its keys in a fixed order and
 * closing it; nested records and lists go through the same writer by way of `field`. Most writers
 * chain the calls and some write one call per line, with the same output either way.
 */
#include "wire/records/results.h"

namespace lurafe::wire {

void ScriptSummary::write(JsonWriter& w) const {
  w.begin_object();
  w.field("file", file);
  w.field("format", format);
  w.field("no_pages", no_pages);
  w.field("pages", pages);
  w.field("total", total);
  w.field("lines", lines);
  w.field("sound_effects", sound_effects);
  w.field("missing", missing);
  w.field("unmatched", unmatched);
  w.end_object();
}

void StartupState::write(JsonWriter& w) const { w.begin_object().field("jobs", jobs).field("canvas", canvas).end_object(); }

void PageSelection::write(JsonWriter& w) const {
  w.begin_object();
  // The stored text is spliced in through `raw`, not quoted as a string, so `project` and `page`
  // must already hold valid JSON; the test's `{"project":{},"page":[]}` shows the text landing
  // verbatim.
  w.key("project").raw(project);
  w.key("page").raw(page);
  w.end_object();
}

void CanvasPagePreparation::write(JsonWriter& w) const {
  w.begin_object();
  w.field("revision", revision);
  w.key("page").raw(page);
  w.end_object();
}

void ImportImage::write(JsonWriter& w) const {
  w.begin_object().field("name", name).field("width", width).field("height", height).end_object();
}

void ImportPreview::write(JsonWriter& w) const {
  w.begin_object();
  w.field("label", label).field("name", name).field("pages", pages).field("bytes", bytes).field("images", images);
  w.end_object();
}

void LayerCommit::write(JsonWriter& w) const {
  w.begin_object().field("revision", revision).field("layer", layer).end_object();
}

void WebtoonPreview::write(JsonWriter& w) const {
  w.begin_object().field("pages", pages).field("ratios", ratios).field("gutter", gutter).end_object();
}

void FontDownload::write(JsonWriter& w) const {
  w.begin_object().field("family", family).field("file", file).field("received", received).field("total", total).end_object();
}

}  // namespace lurafe::wire
