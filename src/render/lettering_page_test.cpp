// A lettered page end to end below the renderer: a page with four bubbles built through the edit API, its
// translated lines in two text groups (English across, Japanese down), the layers composed into text
// elements from the snapshot (a shared bubble divided between its texts), laid out through
// `render_text_layer` into glyph runs with their notices; then those runs drawn through the display list
// and compared with FreeType's renders of the same glyph ids at the same positions.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/test_support.h"
#include "base/utf8.h"
#include "raster/vector_scene.h"
#include "render/bubble/frame.h"
#include "render/bubble/partition.h"
#include "render/text_layer.h"
#include "render/render_test_support.h"
#include "scene/components/app_writers.h"
#include "scene/kinds.h"
#include "scene/state/edit.h"
#include "scene/test_support.h"

namespace lurafe::render {
namespace {

using scene::EntityId;
using scene::SceneEdit;
using scene::SceneSnapshot;
using scene::SiblingPosition;
using scene::testing::committed;
using scene::testing::snapshot_of;

constexpr double kPageWidth = 800;
constexpr double kPageHeight = 600;

const fonts::FontSystem& font_system() {
  static const fonts::FontSystem* s = [] {
    auto* sys = new fonts::FontSystem(fonts::built_in_font_set(), std::nullopt);
    sys->install(fonts::built_in_font_set(), std::make_shared<fonts::LockedRegistry>(
                                                 fonts::FontRegistry::build(fonts::built_in_font_set(), std::nullopt)));
    return sys;
  }();
  return *s;
}

std::vector<scene::Point> ellipse(double cx, double cy, double rx, double ry, int n = 96) {
  std::vector<scene::Point> out;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * M_PI * i / n;
    out.push_back(scene::Point{cx + rx * std::cos(t), cy + ry * std::sin(t)});
  }
  return out;
}

// Two lobes side by side with a waist between them (r = 1 + a·cos 2t).
std::vector<scene::Point> two_lobes(double cx, double cy, double rx, double ry, double a, int n = 200) {
  std::vector<scene::Point> out;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * M_PI * i / n;
    const double r = 1 + a * std::cos(2 * t);
    out.push_back(scene::Point{cx + rx * r * std::cos(t), cy + ry * r * std::sin(t)});
  }
  return out;
}

struct Line {
  std::string language;
  std::string text;
  int bubble;                   // index into Page::bubbles
  scene::Point anchor;          // centre of the text region it was read from
  bool vertical = false;
  std::optional<std::string> preferred_font;
};

// The fixture page: bubble 0 an ellipse holding a long English line, bubble 1 two lobes holding a shout and
// its answer, bubble 2 a tall ellipse holding a Japanese line set vertically, bubble 3 a small ellipse
// holding more than fits at the smallest size, in a family this machine lacks.
struct FixturePage {
  std::vector<std::vector<scene::Point>> bubbles{
      ellipse(170, 140, 140, 95), two_lobes(580, 170, 130, 110, 0.5), ellipse(180, 420, 75, 160),
      ellipse(560, 470, 60, 35)};
  std::vector<Line> lines{
      {"en", "Where did everyone go? The station was full of people a minute ago.", 0, {170, 140}},
      {"en", "Over here!", 1, {580 - 0.7 * 1.5 * 130, 170}},
      {"en", "Wait, I can't see you in this crowd.", 1, {580 + 0.7 * 1.5 * 130, 170}},
      {"ja", "みんなどこに行ったの？", 2, {180, 420}, true},
      {"en", "This is far too much text for such a small balloon, however hard the letterer tries to squeeze it in.",
       3, {560, 470}, false, std::string("Missing Sans")},
  };

  EntityId page;
  std::vector<EntityId> bubble_ids;
  std::vector<EntityId> layer_ids;  // one per line, in order
  SceneSnapshot snapshot = build();

  SceneSnapshot build() {
    const SceneSnapshot empty = snapshot_of(scene::SceneState::empty({}));
    SceneEdit e = empty.edit();
    page = *e.create_page(scene::Page{"p1", kPageWidth, kPageHeight}, SiblingPosition::end());
    for (const auto& outline : bubbles) {
      const EntityId id = *e.create_entity(page, SiblingPosition::end());
      EXPECT_TRUE(e.write_stamped<scene::kinds::Region>(
          id, scene::Region{e.own_origin(), scene::region_kinds::bubble(), std::nullopt}));
      EXPECT_TRUE(e.write_stamped<scene::kinds::Geometry>(id, scene::Geometry{e.own_origin(), outline}));
      bubble_ids.push_back(id);
    }
    for (const Line& line : lines) {
      const scene::Geometry box = scene::Geometry::rectangle(line.anchor.x - 20, line.anchor.y - 10, 40, 20);
      const EntityId region =
          *scene::app::create_text_region(e, page, SiblingPosition::end(), box, std::string("text"));
      const EntityId text = *e.write_text_content(page, SiblingPosition::end());
      EXPECT_TRUE(e.create_relation(scene::relation_kinds::kRecognizedFrom, text, region));
      const EntityId layer =
          *e.write_text_layers(page, scene::LanguageTag{line.language}, SiblingPosition::end(), text,
                               scene::TextLayout{e.own_origin(), scene::TextLayoutKind::Paragraph, std::nullopt});
      EXPECT_TRUE(e.create_relation(scene::relation_kinds::kFlowsIn, layer, bubble_ids[line.bubble]));
      EXPECT_TRUE(scene::write_text_translation(
          e, layer, scene::TextRecord{line.text, e.own_origin(), *scene::parse_language_tag(line.language)}));
      scene::Typography typography;
      typography.origin = e.own_origin();
      typography.writing_mode = line.vertical ? scene::WritingMode::Vertical : scene::WritingMode::Horizontal;
      typography.alignment = scene::TextAlignment::Center;
      typography.preferred_font = line.preferred_font;
      EXPECT_TRUE(scene::write_text_typography(e, layer, typography));
      layer_ids.push_back(layer);
    }
    auto patch = SceneEdit::finish(std::move(e));
    EXPECT_TRUE(patch) << patch.error().message();
    return snapshot_of(*committed(patch->result()));
  }
};

// One text layer as the page renderer hands it over: its element in its own box, and where that box
// sits on the page.
struct ComposedLayer {
  EntityId layer;
  TextElement element;
  scene::Point box_origin;                // page position of the element's box
  std::vector<scene::Point> area_outline;  // the outline the text flows in, page coordinates
  std::vector<scene::Point> bubble;        // the whole bubble
};

double center_x(const scene::Geometry& g) {
  double lo = g.polygon[0].x, hi = lo;
  for (const scene::Point& p : g.polygon) lo = std::min(lo, p.x), hi = std::max(hi, p.x);
  return (lo + hi) / 2;
}
double center_y(const scene::Geometry& g) {
  double lo = g.polygon[0].y, hi = lo;
  for (const scene::Point& p : g.polygon) lo = std::min(lo, p.y), hi = std::max(hi, p.y);
  return (lo + hi) / 2;
}

// Reads the page's text groups and gives every translated layer its element: the bubble it flows in is
// its outline, divided between the texts flowing into it around the regions they were read from.
std::vector<ComposedLayer> compose(const SceneSnapshot& s, const EntityId& page) {
  struct Member {
    EntityId layer;
    std::string language;
    std::string text;
    scene::Typography typography;
    bubble::LocalPoint anchor_page;
  };
  std::map<EntityId, std::vector<Member>> by_bubble;
  std::vector<EntityId> bubble_order;
  auto groups = s.page_text_groups(page);
  EXPECT_TRUE(groups);
  for (const scene::EntityRef& group : *groups) {
    const std::string language = (*group.text_group())->language.text;
    const auto members = group.text_group_members();
    EXPECT_TRUE(members);
    for (const scene::EntityRef& layer : *members) {
      auto translation = *layer.translation();
      if (!translation) continue;
      auto region = *layer.flows_in_region();
      EXPECT_TRUE(region);
      const scene::EntityRef content = *layer.presented_content();
      const scene::EntityRef read_from = **content.recognized_from_region();
      const scene::Geometry box = *s.require_geometry(read_from);
      Member m{layer.id(), language, translation->text, layer.typography()->value_or(scene::Typography{}),
               bubble::LocalPoint{static_cast<float>(center_x(box)), static_cast<float>(center_y(box))}};
      if (!by_bubble.contains(region->id())) bubble_order.push_back(region->id());
      by_bubble[region->id()].push_back(std::move(m));
    }
  }
  std::vector<ComposedLayer> out;
  for (const EntityId& bubble_id : bubble_order) {
    const std::vector<Member>& members = by_bubble[bubble_id];
    const scene::Geometry outline = *s.geometry(bubble_id).value();
    const auto frame = bubble::outline_frame(outline.polygon);
    EXPECT_TRUE(frame);
    EXPECT_EQ(frame->angle_degrees, 0.0f);
    const auto local = bubble::outline_to_local(outline.polygon, *frame);
    std::vector<std::vector<bubble::LocalPoint>> areas;
    if (members.size() == 1) {
      areas.push_back(local);
    } else {
      std::vector<bubble::LocalPoint> anchors;
      for (const Member& m : members) anchors.push_back(bubble::point_to_local(m.anchor_page, *frame));
      areas = bubble::fit_text_area(*frame, local, anchors);
    }
    EXPECT_EQ(areas.size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      const Member& m = members[i];
      float x0 = areas[i][0].x, y0 = areas[i][0].y, x1 = x0, y1 = y0;
      for (const auto& p : areas[i]) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
      ComposedLayer c;
      c.layer = m.layer;
      c.box_origin = scene::Point{frame->x + x0, frame->y + y0};
      c.bubble = outline.polygon;
      TextElement& e = c.element;
      e.text = m.text;
      e.layer = m.layer;
      e.language = m.language;
      e.families = {font_system().font_set()->dialogue_family_for(m.language)};
      e.preferred_font = m.typography.preferred_font;
      e.box_size = layout::PointF{x1 - x0, y1 - y0};
      e.min_size = 12;
      e.vertical = m.typography.writing_mode == scene::WritingMode::Vertical;
      e.alignment = static_cast<std::uint8_t>(m.typography.alignment.value_or(scene::TextAlignment::Center));
      std::vector<layout::PointF> pts;
      for (const auto& p : areas[i]) {
        pts.push_back(layout::PointF{p.x - x0, p.y - y0});
        c.area_outline.push_back(scene::Point{frame->x + p.x, frame->y + p.y});
      }
      e.outline = std::move(pts);
      out.push_back(std::move(c));
    }
  }
  return out;
}

bool inside(const std::vector<scene::Point>& poly, double x, double y) {
  bool in = false;
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const scene::Point& a = poly[i];
    const scene::Point& b = poly[j];
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

// Page positions of the fill pass's glyphs, in run order.
struct PageGlyph {
  std::uint32_t id;
  double x, y;
};
std::vector<PageGlyph> fill_glyphs(const RenderedText& r, const scene::Point& box_origin) {
  std::vector<PageGlyph> out;
  for (const raster::PreparedGlyphRun& run : *r.glyph_runs) {
    EXPECT_EQ(run.embolden, (std::array<float, 2>{0, 0})) << "no stroke pass on this page";
    for (const raster::PreparedGlyph& g : run.glyphs) {
      const double x = run.transform.a * g.x + run.transform.c * g.y + run.transform.e + box_origin.x;
      const double y = run.transform.b * g.x + run.transform.d * g.y + run.transform.f + box_origin.y;
      out.push_back(PageGlyph{g.id, x, y});
    }
  }
  return out;
}

// The layer's glyph runs as display-list draws on the page, each font file wrapped once.
using Blobs = std::map<raster::ResourceId, std::shared_ptr<const raster::FontBlob>>;
void draw_layer(raster::VectorScene& scene, Blobs& blobs, const RenderedText& r, const scene::Point& at) {
  for (const raster::PreparedFont& font : *r.font_resources) {
    if (!blobs.contains(font.id)) blobs[font.id] = std::make_shared<const raster::FontBlob>(font.bytes);
  }
  for (const raster::PreparedGlyphRun& run : *r.glyph_runs) {
    ASSERT_TRUE(blobs.contains(run.font));
    ASSERT_FALSE(run.glyph_transform) << "no synthetic slant on this page";
    ASSERT_TRUE(run.normalized_coords.empty());
    ASSERT_EQ(run.transform.a, 1);
    ASSERT_EQ(run.transform.d, 1);
    raster::GlyphDraw draw;
    draw.font = blobs[run.font];
    draw.font_index = run.font_index;
    draw.font_size = run.font_size;
    draw.transform = raster::Affine::translation(run.transform.e + at.x, run.transform.f + at.y);
    draw.color = raster::ColorF::from_bytes(run.color);
    draw.glyphs = run.glyphs;
    scene.draw_glyphs(std::move(draw));
  }
}

double distance_to_outline(const std::vector<scene::Point>& poly, double x, double y) {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const double ex = poly[i].x - poly[j].x, ey = poly[i].y - poly[j].y;
    const double len = ex * ex + ey * ey;
    double t = len > 0 ? ((x - poly[j].x) * ex + (y - poly[j].y) * ey) / len : 0;
    t = std::clamp(t, 0.0, 1.0);
    best = std::min(best, std::hypot(x - (poly[j].x + t * ex), y - (poly[j].y + t * ey)));
  }
  return best;
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) utf8::decode(s, pos);
  return n;
}

std::vector<FrameNotice::Kind> kinds(const RenderedText& t) {
  std::vector<FrameNotice::Kind> out;
  for (const FrameNotice& n : t.notices) out.push_back(n.kind());
  return out;
}

struct Lettered {
  FixturePage page;
  std::vector<ComposedLayer> layers;
  std::vector<RenderedText> rendered;
};

const Lettered& lettered() {
  static const Lettered* l = [] {
    auto* out = new Lettered;
    out->layers = compose(out->page.snapshot, out->page.page);
    for (const ComposedLayer& c : out->layers) {
      auto r = text_renderer::render_text_layer(c.element, font_system());
      EXPECT_TRUE(r) << r.error().message();
      out->rendered.push_back(r ? std::move(*r) : RenderedText{});
    }
    return out;
  }();
  return *l;
}

TEST(LetteringPage, TranslatedLinesLayOutInTheirBubblesAcrossAndDown) {
  const Lettered& l = lettered();
  const FixturePage& page = l.page;
  ASSERT_EQ(l.layers.size(), page.lines.size());
  // The composition follows the groups: English first, then Japanese.
  const std::vector<std::size_t> line_of{0, 1, 2, 4, 3};
  for (std::size_t k = 0; k < l.layers.size(); ++k) {
    const Line& line = page.lines[line_of[k]];
    const ComposedLayer& c = l.layers[k];
    const RenderedText& r = l.rendered[k];
    SCOPED_TRACE(line.text);
    ASSERT_EQ(c.layer, page.layer_ids[line_of[k]]);
    ASSERT_TRUE(r.glyph_runs && !r.glyph_runs->empty());
    ASSERT_TRUE(r.font_resources && !r.font_resources->empty());
    const auto glyphs = fill_glyphs(r, c.box_origin);

    if (line.bubble == 3) {
      // Too much text: it is set at the smallest size and overflows; the wanted family is missing.
      EXPECT_EQ(r.fitted_size, 12.0f);
      EXPECT_EQ(kinds(r), (std::vector<FrameNotice::Kind>{FrameNotice::Kind::MissingFont, FrameNotice::Kind::Overflow}));
      EXPECT_EQ(std::get<FrameNotice::MissingFont>(r.notices[0].detail).requested, "Missing Sans");
      const auto& overflow = std::get<FrameNotice::Overflow>(r.notices[1].detail);
      EXPECT_GT(overflow.height, r.area.height);
      continue;
    }

    // Everything else fits its bubble above the smallest size, without a notice.
    EXPECT_TRUE(r.notices.empty()) << r.notices.size() << " notices, the first of kind "
                                   << static_cast<int>(r.notices.front().kind());
    EXPECT_GE(r.fitted_size, 12.0f);
    EXPECT_LE(r.ink_box.x + 0.5f, r.area.x + r.area.width);
    // Every inked pixel lies in the part of the bubble the text flows in (its centre inside, or within
    // the pixel's own reach of the outline).
    {
      raster::VectorScene scene;
      Blobs blobs;
      draw_layer(scene, blobs, r, c.box_origin);
      auto drawn = raster::draw_vector_scene(scene, static_cast<std::uint32_t>(kPageWidth),
                                             static_cast<std::uint32_t>(kPageHeight));
      ASSERT_TRUE(drawn);
      std::size_t inked = 0, outside = 0;
      for (std::uint32_t y = 0; y < drawn->height; ++y) {
        for (std::uint32_t x = 0; x < drawn->width; ++x) {
          if (drawn->pixels[(static_cast<std::size_t>(y) * drawn->width + x) * 4 + 3] == 0) continue;
          ++inked;
          const double px = x + 0.5, py = y + 0.5;
          if (!inside(c.area_outline, px, py) && distance_to_outline(c.area_outline, px, py) > 0.75) ++outside;
        }
      }
      EXPECT_GT(inked, 200u);
      EXPECT_EQ(outside, 0u);
    }

    // Lines: consecutive pen positions sharing their cross coordinate.
    std::vector<std::vector<PageGlyph>> lines;
    for (const PageGlyph& g : glyphs) {
      const bool same = !lines.empty() && (line.vertical ? std::fabs(lines.back().back().x - g.x) < 1e-3
                                                         : std::fabs(lines.back().back().y - g.y) < 1e-3);
      if (!same) lines.emplace_back();
      lines.back().push_back(g);
    }
    if (line.vertical) {
      // Down: one glyph per character of the Japanese line, columns from right to left, each read downwards.
      EXPECT_EQ(glyphs.size(), code_points(line.text));
      EXPECT_GE(lines.size(), 2u);
      for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_LT(lines[i].front().x, lines[i - 1].front().x);
      for (const auto& column : lines)
        for (std::size_t i = 1; i < column.size(); ++i) EXPECT_GT(column[i].y, column[i - 1].y);
      EXPECT_GT(r.layout_size.y, r.layout_size.x) << "a vertical block is taller than wide";
    } else {
      // Across: lines from top to bottom, each read left to right; the long line wraps.
      if (line.bubble == 0) {
        EXPECT_GE(lines.size(), 3u);
      }
      for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_GT(lines[i].front().y, lines[i - 1].front().y);
      for (const auto& row : lines)
        for (std::size_t i = 1; i < row.size(); ++i) EXPECT_GE(row[i].x, row[i - 1].x);
    }
  }

  // The two texts of the shared bubble sit in pieces of their own, each on the side it was read from.
  const ComposedLayer& shout = l.layers[1];
  const ComposedLayer& answer = l.layers[2];
  const RenderedText& a = l.rendered[1];
  const RenderedText& b = l.rendered[2];
  const double a_right = shout.box_origin.x + a.ink_box.x + a.ink_box.width;
  const double b_left = answer.box_origin.x + b.ink_box.x;
  EXPECT_LT(a_right, b_left) << "the shout's ink ends before the answer's begins";
  EXPECT_LT(shout.box_origin.x + a.ink_box.x + a.ink_box.width / 2, 580);
  EXPECT_GT(answer.box_origin.x + b.ink_box.x + b.ink_box.width / 2, 580);
}

// The page's glyph runs drawn through the display list beside FreeType's unhinted renders of the same
// glyph ids at the same pen positions (an independent rasterizer reading the same font files).
TEST(LetteringPage, GlyphsDrawnThroughTheDisplayListMatchFreeType) {
  const Lettered& l = lettered();
  lurafe::test::TempDir dir;
  Blobs blobs;
  std::map<raster::ResourceId, std::string> files;
  raster::VectorScene scene;
  nlohmann::json glyphs = nlohmann::json::array();
  for (std::size_t k = 0; k < l.layers.size(); ++k) {
    const RenderedText& r = l.rendered[k];
    const scene::Point& at = l.layers[k].box_origin;
    ASSERT_TRUE(r.glyph_runs);
    for (const raster::PreparedFont& font : *r.font_resources) {
      if (files.contains(font.id)) continue;
      const auto path = dir.path() / (font.id.to_string() + ".font");
      lurafe::test::write_all(path, *font.bytes);
      files[font.id] = path.string();
    }
    draw_layer(scene, blobs, r, at);
    for (const raster::PreparedGlyphRun& run : *r.glyph_runs) {
      for (const raster::PreparedGlyph& g : run.glyphs) {
        glyphs.push_back({{"font", files[run.font]},
                          {"index", run.font_index},
                          {"size", run.font_size},
                          {"id", g.id},
                          {"x", run.transform.e + at.x + g.x},
                          {"y", run.transform.f + at.y + g.y}});
      }
    }
  }
  ASSERT_GT(glyphs.size(), 100u);

  auto drawn = raster::draw_vector_scene(scene, static_cast<std::uint32_t>(kPageWidth),
                                         static_cast<std::uint32_t>(kPageHeight));
  ASSERT_TRUE(drawn) << drawn.error().to_string();

  const auto spec = dir.path() / "glyphs.json";
  const auto reference = dir.path() / "reference.gray";
  const std::string text = nlohmann::json{{"width", kPageWidth}, {"height", kPageHeight}, {"glyphs", glyphs}}.dump();
  lurafe::test::write_all(spec, std::vector<std::uint8_t>(text.begin(), text.end()));
  int status = 0;
  const std::string out = lurafe::test::run("/usr/bin/python3 " + std::string(LURAFE_SOURCE_DIR) +
                                                "/src/render/glyph_reference.py '" + spec.string() + "' '" +
                                                reference.string() + "' 2>&1",
                                            &status);
  ASSERT_EQ(status, 0) << out;
  const std::vector<std::uint8_t> want = lurafe::test::read_all(reference);
  const std::size_t pixels = static_cast<std::size_t>(kPageWidth * kPageHeight);
  ASSERT_EQ(want.size(), pixels);

  testing::expect_alpha_near(drawn->pixels.data(), want, static_cast<std::size_t>(kPageWidth), 24, 0.005);
  // The glyphs are opaque black: every touched pixel is black.
  for (std::size_t i = 0; i < pixels; ++i) {
    if (drawn->pixels[4 * i + 3] == 0) continue;
    ASSERT_EQ(drawn->pixels[4 * i] + drawn->pixels[4 * i + 1] + drawn->pixels[4 * i + 2], 0);
  }
}

}  // namespace
}  // namespace lurafe::render
