// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once it inlines the frame's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "pipeline/stages/service/translate.h"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "base/utf8.h"
#include "cloud/context_text.h"
#include "codec/codec.h"
#include "codec/png.h"
#include "page/inputs.h"
#include "page/script.h"
#include "runtime/pool.h"
#include "session/open_project.h"
#include "session/project_readers.h"

namespace lurafe::pipeline::stages::service {

namespace {

// Encodes the three layouts PNG supports directly as they are. Any other layout is converted
// first: to RGBA8 when it has alpha, otherwise to RGB8.
Result<std::vector<std::uint8_t>, Error> png_of(const page::DecodedImage& image) {
  if (const auto* g = std::get_if<page::Gray8>(&image)) return codec::encode_png(*g);
  if (const auto* c = std::get_if<page::Rgb8>(&image)) return codec::encode_png(*c);
  if (const auto* a = std::get_if<page::Rgba8>(&image)) return codec::encode_png(*a);
  if (codec::has_alpha(image)) return codec::encode_png(codec::to_rgba8(image));
  return codec::encode_png(codec::to_rgb8(image));
}

}  // namespace

// Skips an entity when the translation lookup fails or it has no translation. A text that is blank
// once Unicode white space is trimmed is skipped too, but the kept texts go out untrimmed.
std::vector<std::string> non_blank_translations(const scene::SceneSnapshot& snapshot,
                                                std::span<const scene::EntityRef> entities) {
  std::vector<std::string> out;
  for (const scene::EntityRef& e : entities) {
    auto t = snapshot.translation(e.id());
    if (!t || !*t) continue;
    if (utf8::trim_white_space((*t)->text).empty()) continue;
    out.push_back((*t)->text);
  }
  return out;
}

// Walks the page order backwards from the page and keeps the non-blank translations of each
// earlier page that has a text group in the language. For example, with pages 0 to 5 where page 2
// is blank, asking for page 4 reads page 3, passes over page 2, reads page 1 and stops. The two
// pages found are then reversed into order.
std::vector<std::string> collect_recent_page_lines(const scene::SceneSnapshot& snapshot, const EntityId& page,
                                                   std::string_view language) {
  const std::span<const EntityId> order = snapshot.state().page_order();
  const auto at = std::find(order.begin(), order.end(), page);
  if (at == order.end()) return {};
  std::vector<std::vector<std::string>> pages;
  // The iterator is decremented before use, so the page itself is never read. The loop stops after
  // the first page in the order, or once two pages with texts have been found; pages with nothing
  // don't count toward the two.
  for (auto it = at; it != order.begin() && pages.size() < 2;) {
    --it;
    auto group = snapshot.page_text_group(*it, language);
    if (!group || !*group) continue;
    auto members = (*group)->text_group_members();
    if (!members) continue;
    std::vector<std::string> texts = non_blank_translations(snapshot, *members);
    if (!texts.empty()) pages.push_back(std::move(texts));
  }
  std::vector<std::string> out;
  // The pages were gathered nearest first, so reversing them puts the farther page first while
  // keeping each page's lines in their order.
  for (auto it = pages.rbegin(); it != pages.rend(); ++it)
    for (std::string& t : *it) out.push_back(std::move(t));
  return out;
}

wire::TranslateRequest build_request(const scene::SceneSnapshot& snapshot, std::span<const wire::Glossary> glossaries,
                                     const EntityId& page, std::string_view language,
                                     std::span<const SourceLine> lines) {
  wire::TranslateRequest r;
  const wire::Story story = project::read_story(snapshot);
  // An ordered map: the terms come out in the byte order of their sources.
  for (auto& [source, target] : cloud::context::glossary_terms(snapshot, story, glossaries, language)) {
    // Terms past kMaxRequestTerms are dropped. Since the map is ordered, it is the terms whose
    // sources sort last that fall away.
    if (r.glossary.size() >= cloud::context::kMaxRequestTerms) break;
    r.glossary.push_back({source, target});
  }
  r.context = collect_recent_page_lines(snapshot, page, language);
  r.notes = cloud::context::context_text(snapshot);
  r.lines.reserve(lines.size());
  // Ids are the 1-based position as a decimal string. match_translations maps id n back to index
  // n-1, so the two must keep the same numbering.
  for (std::size_t i = 0; i < lines.size(); ++i)
    r.lines.push_back({std::to_string(i + 1), lines[i].text, lines[i].current, std::nullopt});
  return r;
}

Result<Bytes, Error> page_picture(const page::DecodedImage& shown) {
  // fit_longer_side bounds the longer side by kPictureSide; the tests show a 1536x2048 page
  // becoming 576x768 and a 700x500 page staying as it is.
  const page::DecodedImage fitted = page::fit_longer_side(shown, kPictureSide);
  auto png = png_of(fitted);
  if (!png) return unexpected(std::move(png).error().context("failed to encode the page as PNG"));
  return Bytes::from_vector(std::move(png).value());
}

// Leading zeros are accepted, so "02" reads as 2. An empty id, or a lone "+", reads as nothing.
std::optional<std::uint64_t> read_line_id(std::string_view id) {
  if (!id.empty() && id.front() == '+') id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // This rejects an id before it would overflow. For "18446744073709551616" the last step has
    // n=1844674407370955161 and d=6, against a limit of (UINT64_MAX-6)/10=1844674407370955160, so
    // it fails. With d=5 the limit is 1844674407370955161, so UINT64_MAX itself still fits.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::vector<std::optional<std::string>> match_translations(std::span<const cloud::TranslatedLine> reply,
                                                           std::size_t lines, std::string_view language) {
  // Starts with one empty slot per line, so lines the reply misses stay nullopt.
  std::vector<std::optional<std::string>> out(lines);
  for (const cloud::TranslatedLine& l : reply) {
    const std::optional<std::uint64_t> n = read_line_id(l.id);
    // Ids that fail to parse, id 0 and ids past the number of lines are dropped without error.
    if (!n || *n == 0 || *n > lines) continue;
    std::string text = page::script::target_language_of(language, utf8::trim_white_space(l.translation));
    // Because a blank text is skipped before it is assigned, a later blank reply for an id never
    // erases an earlier text; a later non-blank one overwrites it.
    if (text.empty()) continue;
    out[*n - 1] = std::move(text);
  }
  return out;
}

runtime::Task<Result<PageTranslation, Error>> translate_page_lines(PageTranslationRequest request) {
  // With no lines, the call returns the requested model and no translations before it looks for a
  // context, so it works even when none is installed.
  if (request.lines.empty()) co_return PageTranslation{request.model, {}};
  auto context = cloud::LurafeContext::require();
  if (!context) co_return unexpected(std::move(context).error());
  cloud::LurafeContext& ctx = **context;
  const scene::SceneSnapshot& snapshot = *request.snapshot;

  const std::vector<wire::Glossary> glossaries = ctx.glossaries();
  wire::TranslateRequest body =
      build_request(snapshot, glossaries, request.page, request.language, request.lines);

  auto shown = co_await show_page(snapshot, request.page, request.image);
  if (!shown) co_return unexpected(std::move(shown).error());
  Image picture_of = std::move(*shown);
  // The lambda holds its own reference to the shown image, which keeps the image alive while
  // runtime::compute encodes it. The local reference is reset afterwards, so this coroutine does
  // not keep the image during the network calls.
  auto encode = [picture_of]() { return page_picture(*picture_of); };
  auto picture = co_await runtime::compute(std::move(encode));
  if (!picture) co_return unexpected(std::move(picture).error());
  picture_of.reset();

  const std::string source_lang = project::source_language(snapshot);
  // Registration gives the service page id that the call is sent under.
  auto page_id = co_await register_page(request.page, request.snapshot, request.image);
  if (!page_id) co_return unexpected(std::move(page_id).error());

  // The loop makes at most two calls: a second pass happens only after one page expiry, and
  // expired_before makes a second expiry final.
  for (bool expired_before = false;;) {
    // A fresh gateway is taken on each pass, and the call is rebuilt each time because it is moved
    // into translate_page_lines; this is why the body and picture are copied rather than moved.
    const cloud::Gateway gateway = co_await ctx.share_gateway();
    cloud::TranslateCall call;
    call.page_id = *page_id;
    call.model = request.model;
    call.scope = request.line_scope ? cloud::Scope::Line : cloud::Scope::Page;
    call.source_lang = source_lang;
    call.target_lang = request.language;
    call.request = body;
    call.page_png = *picture;
    call.agree = request.agree;
    call.resume = request.resume;
    auto reply = co_await cloud::translate_page_lines(gateway, std::move(call));
    if (reply) {
      PageTranslation out;
      // When the reply names no model, the requested model is reported.
      out.model = reply->model ? std::move(*reply->model) : request.model;
      out.translations = match_translations(reply->lines, request.lines.size(), request.language);
      co_return out;
    }
    // Only a first PageExpired is retried. Every other cloud error is converted and returned at
    // once.
    if (reply.error().kind() != cloud::CloudError::Kind::PageExpired || expired_before)
      co_return unexpected(reply.error().to_error());
    expired_before = true;
    // Forgetting the stored id makes the registration that follows create a new service page id
    // rather than reuse the expired one.
    ctx.forget_service_page_id(request.page);
    page_id = co_await register_page(request.page, request.snapshot, request.image);
    if (!page_id) co_return unexpected(std::move(page_id).error());
  }
}

}  // namespace lurafe::pipeline::stages::service
