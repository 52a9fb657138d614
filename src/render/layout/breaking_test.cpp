#include "render/layout/breaking.h"

#include <bit>
#include <cmath>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/test_support.h"

namespace lurafe::render::layout {
namespace {

using nlohmann::json;

std::string hex(float f) { return fmt::format("{:08x}", std::bit_cast<std::uint32_t>(f)); }

json items_json(const std::vector<BreakItem>& items) {
  json a = json::array();
  for (const BreakItem& i : items) {
    a.push_back(json::array({hex(i.width), hex(i.trailing_width), hex(i.hyphen_width), hex(i.penalty), i.mandatory}));
  }
  return a;
}

// Runs the float32 reference over the cases.
json reference(const json& cases) {
  lurafe::test::TempDir dir;
  const auto in = dir.path() / "cases.json";
  const std::string text = cases.dump();
  lurafe::test::write_all(in, std::vector<std::uint8_t>(text.begin(), text.end()));
  int status = 0;
  const std::string out = lurafe::test::run("/usr/bin/python3 " + std::string(LURAFE_SOURCE_DIR) +
                                                "/testdata/render/breakers_reference.py < '" + in.string() + "'",
                                            &status);
  EXPECT_EQ(status, 0) << out;
  return json::parse(out);
}

std::vector<BreakItem> random_items(std::mt19937& rng, std::size_t n) {
  std::uniform_real_distribution<float> width(4.0f, 90.0f);
  std::uniform_int_distribution<int> coin(0, 99);
  const float penalties[] = {0, 20, 40, 100, 300};
  std::vector<BreakItem> items;
  for (std::size_t i = 0; i < n; ++i) {
    BreakItem it;
    it.width = width(rng);
    if (coin(rng) < 60) it.trailing_width = it.width * 0.13f;
    if (coin(rng) < 25) it.hyphen_width = 6.5f;
    it.penalty = penalties[coin(rng) % 5];
    it.mandatory = coin(rng) < 4 && it.hyphen_width == 0;
    items.push_back(it);
  }
  return items;
}

void expect_plan(const BreakPlan& plan, const json& want, const std::string& what) {
  ASSERT_FALSE(want.is_null()) << what;
  EXPECT_EQ(plan.breaks, want["breaks"].get<std::vector<std::size_t>>()) << what;
  EXPECT_EQ(hex(plan.cost), want["cost"].get<std::string>()) << what << " cost " << plan.cost;
  EXPECT_EQ(plan.overflow, want["overflow"].get<bool>()) << what;
}

TEST(Breakers, MatchTheFloat32ReferenceOverRandomCases) {
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<float> line(40.0f, 320.0f);
  std::uniform_int_distribution<int> count(1, 14);
  json cases = json::array();
  struct Local {
    std::vector<BreakItem> items;
    float g = 0;
    std::vector<LineSlot> slots;
    bool allow = false;
  };
  std::vector<Local> local;
  for (int c = 0; c < 300; ++c) {
    Local l;
    l.items = random_items(rng, static_cast<std::size_t>(count(rng)));
    l.allow = c % 2 == 0;
    if (c % 3 != 0) {
      l.g = c % 29 == 0 ? kInfinity : line(rng);
      cases.push_back(json{{"kind", "total"}, {"items", items_json(l.items)}, {"g", hex(l.g)}, {"allow", l.allow}});
    } else {
      const std::size_t n = 1 + static_cast<std::size_t>(rng() % std::min<std::size_t>(l.items.size() + 1, 6));
      json slots = json::array();
      for (std::size_t k = 0; k < n; ++k) {
        l.slots.push_back(LineSlot{k == 0 && c % 7 == 0 ? 0.4f : line(rng), 0, 0});
        slots.push_back(hex(l.slots.back().length));
      }
      cases.push_back(json{{"kind", "slots"}, {"items", items_json(l.items)}, {"slots", slots}, {"allow", l.allow}});
    }
    local.push_back(std::move(l));
  }
  const json want = reference(cases);
  ASSERT_EQ(want.size(), local.size());
  for (std::size_t c = 0; c < local.size(); ++c) {
    const Local& l = local[c];
    const std::string what = "case " + std::to_string(c);
    if (l.slots.empty()) {
      expect_plan(total_fit_breaks(l.items, l.g, l.allow), want[c], what);
    } else {
      std::optional<BreakPlan> plan = slot_fit_breaks(l.items, l.slots, l.allow);
      ASSERT_EQ(plan.has_value(), !want[c].is_null()) << what;
      if (plan) expect_plan(*plan, want[c], what);
    }
  }
}

// A polygon: an ellipse with bumps (two or three lobes give a bean or a clover) around the box centre.
std::vector<PointF> lobed(std::mt19937& rng, float w, float h, int lobes, std::size_t points) {
  std::uniform_real_distribution<float> depth(0.0f, 0.35f);
  const float d = lobes > 0 ? depth(rng) : 0.0f;
  std::vector<PointF> out;
  for (std::size_t i = 0; i < points; ++i) {
    const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(points);
    const double r = 1.0 - d * (0.5 + 0.5 * std::cos(lobes * a));
    out.push_back(PointF{static_cast<float>(w / 2 + r * w / 2 * std::cos(a)), static_cast<float>(h / 2 + r * h / 2 * std::sin(a))});
  }
  return out;
}

TEST(Breakers, ShapeSlotsMatchTheFloat32Reference) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> side(60.0f, 400.0f);
  std::uniform_real_distribution<float> small(2.0f, 24.0f);
  json cases = json::array();
  struct Local {
    TextShape shape;
    bool vertical;
    std::size_t lines;
    float pitch, before, after, inset;
  };
  std::vector<Local> local;
  for (int c = 0; c < 240; ++c) {
    Local l;
    l.shape.box_size = PointF{side(rng), side(rng)};
    if (c % 4 != 0) l.shape.outline = lobed(rng, l.shape.box_size.x, l.shape.box_size.y, c % 4, 16 + rng() % 200);
    l.vertical = c % 5 == 0;
    l.lines = 1 + rng() % 6;
    l.pitch = small(rng) * 1.6f;
    l.before = small(rng);
    l.after = small(rng) * 0.4f;
    l.inset = c % 3 == 0 ? 0.0f : small(rng) * 0.5f;
    json outline = json::array();
    for (const PointF& p : l.shape.outline) outline.push_back(json::array({hex(p.x), hex(p.y)}));
    cases.push_back(json{{"kind", "shape"},
                         {"shape", {{"outline", outline}, {"box", {hex(l.shape.box_size.x), hex(l.shape.box_size.y)}}, {"vertical", l.vertical}}},
                         {"lines", l.lines}, {"pitch", hex(l.pitch)}, {"before", hex(l.before)},
                         {"after", hex(l.after)}, {"inset", hex(l.inset)}});
    local.push_back(std::move(l));
  }
  const json want = reference(cases);
  int found = 0;
  for (std::size_t c = 0; c < local.size(); ++c) {
    const Local& l = local[c];
    auto slots = shape_line_slots(l.shape, l.vertical, l.lines, l.pitch, l.before, l.after, l.inset);
    ASSERT_EQ(slots.has_value(), !want[c].is_null()) << "case " << c;
    if (!slots) continue;
    ++found;
    ASSERT_EQ(slots->size(), want[c].size());
    for (std::size_t k = 0; k < slots->size(); ++k) {
      EXPECT_EQ(hex((*slots)[k].length), want[c][k][0].get<std::string>()) << "case " << c << " line " << k;
      EXPECT_EQ(hex((*slots)[k].offset), want[c][k][1].get<std::string>()) << "case " << c << " line " << k;
      EXPECT_EQ(hex((*slots)[k].cross), want[c][k][2].get<std::string>()) << "case " << c << " line " << k;
    }
  }
  EXPECT_GT(found, 60);  // the random cases reach both outcomes
}

TEST(Breakers, TheNumbersOfTheRules) {
  // Two items of 50 (5 trailing each) on a line of 100: one line of 95 beats two of 45 and 45.
  const std::vector<BreakItem> two{{50, 5, 0, 0, false}, {50, 5, 0, 0, false}};
  BreakPlan plan = total_fit_breaks(two, 100, false);
  EXPECT_EQ(plan.breaks, (std::vector<std::size_t>{2}));
  EXPECT_EQ(plan.cost, 125.0f);
  EXPECT_FALSE(plan.overflow);

  // A word wider than the line stands alone and overflows.
  plan = total_fit_breaks(std::vector<BreakItem>{{30, 5, 0, 0, false}, {150, 0, 0, 0, false}, {30, 0, 0, 0, false}}, 100, false);
  EXPECT_EQ(plan.breaks, (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_TRUE(plan.overflow);

  // A disallowed hyphen break is never chosen, even where it would be best.
  const std::vector<BreakItem> hyphened{{60, 0, 6, 0, false}, {60, 0, 0, 0, false}};
  EXPECT_EQ(total_fit_breaks(hyphened, 70, false).breaks, (std::vector<std::size_t>{2}));
  EXPECT_EQ(total_fit_breaks(hyphened, 70, true).breaks, (std::vector<std::size_t>{1, 2}));
  // 2000 for the hyphen and the penalty only where a line ends before the last item.
  const BreakPlan broken = total_fit_breaks(hyphened, 70, true);
  EXPECT_EQ(broken.cost, 4.0f * 4.0f * 4.0f + 2000.0f + 10.0f * 10.0f * 10.0f);

  // No line length: one line of everything.
  plan = total_fit_breaks(two, kInfinity, false);
  EXPECT_EQ(plan.breaks, (std::vector<std::size_t>{2}));
  EXPECT_FALSE(plan.overflow);

  // A line as long as its slot does not overflow; the bound + ε is the limit.
  std::vector<LineSlot> slot{{95, 0, 0}};
  EXPECT_FALSE(slot_fit_breaks(two, slot, false)->overflow);
  slot[0].length = std::nextafter(95.0f, 0.0f);
  EXPECT_TRUE(slot_fit_breaks(two, slot, false)->overflow);
  // The slot plan's cost: 8 per line plus the mean line cost.
  slot[0].length = 100;
  const float under = 5.0f / 100.0f;
  EXPECT_EQ(slot_fit_breaks(two, slot, false)->cost, 8.0f + 1000.0f * (under * under));
  // More slots than items: nothing.
  EXPECT_FALSE(slot_fit_breaks(two, std::vector<LineSlot>(3, LineSlot{50, 0, 0}), false));
}

TEST(Breakers, EllipseAndCircleSlots) {
  // No outline, box 200 × 100, one line with 10 above and below: axis at 50, slot 2·100·√(1 − 0.2²).
  TextShape box;
  box.box_size = PointF{200, 100};
  auto one = shape_line_slots(box, false, 1, 20, 10, 10, 0);
  ASSERT_TRUE(one);
  EXPECT_NEAR((*one)[0].length, 195.959f, 0.001f);
  EXPECT_EQ((*one)[0].offset, 0.0f);
  EXPECT_EQ((*one)[0].cross, 50.0f);

  // Three lines in a circle: the middle is longest, the outer two equal, one centre.
  TextShape circle;
  circle.box_size = PointF{200, 200};
  for (int i = 0; i < 360; ++i) {
    circle.outline.push_back(PointF{static_cast<float>(100 + 100 * std::cos(i * M_PI / 180)),
                                    static_cast<float>(100 + 100 * std::sin(i * M_PI / 180))});
  }
  auto three = shape_line_slots(circle, false, 3, 30, 10, 10, 0);
  ASSERT_TRUE(three);
  EXPECT_GT((*three)[1].length, (*three)[0].length);
  EXPECT_NEAR((*three)[0].length, (*three)[2].length, 0.01f);
  EXPECT_EQ((*three)[0].offset, (*three)[1].offset);
  EXPECT_EQ((*three)[1].offset, (*three)[2].offset);

  // A band lower than the line box: no candidate.
  EXPECT_FALSE(shape_line_slots(box, false, 1, 20, 60, 60, 0));
  // Vertical columns: the first column is the rightmost.
  auto columns = shape_line_slots(circle, true, 3, 30, 10, 10, 0);
  ASSERT_TRUE(columns);
  EXPECT_GT((*columns)[0].cross, (*columns)[1].cross);
  EXPECT_GT((*columns)[1].cross, (*columns)[2].cross);

  // A bean whose middle sample splits in two uses the widest piece, shrunk by the inset.
  TextShape bean;
  bean.box_size = PointF{300, 100};
  bean.outline = {{0, 0}, {300, 0}, {300, 100}, {200, 100}, {200, 40}, {180, 40}, {180, 100}, {0, 100}};
  auto split = shape_line_slots(bean, false, 1, 20, 10, 10, 5);
  ASSERT_TRUE(split);
  EXPECT_EQ((*split)[0].length, 170.0f);
}

TEST(Breakers, BestSlotPlanPrefersFewestLinesThatFit) {
  TextShape box;
  box.box_size = PointF{400, 300};
  // Fits on one line of the widest chord: one line although more would fit.
  const std::vector<BreakItem> short_text{{40, 5, 0, 100, false}, {40, 0, 0, 100, false}};
  auto plan = best_slot_plan(box, false, short_text, 30, 10, 10, 0, 2, false);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->breaks.size(), 1u);
  EXPECT_FALSE(plan->overflow);
  // Too long for one line: the fewest lines without overflow.
  std::vector<BreakItem> long_text(8, BreakItem{90, 5, 0, 100, false});
  plan = best_slot_plan(box, false, long_text, 30, 10, 10, 0, 8, false);
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->overflow);
  EXPECT_EQ(plan->breaks.size(), 2u);  // 4 × 90 − 5 fits a chord of ~394
}

TEST(Breakers, AssembleLineReordersRunsByLevel) {
  auto run = [](std::uint32_t id, std::uint8_t level) {
    ShapedRun r;
    r.level = level;
    r.glyphs.push_back(PlacedGlyph{nullptr, id, id, 10, 0, 0, 0});
    return r;
  };
  std::vector<LaidLine> lines;
  // L2: levels 0 1 1 2 0 → 0 [2 1 1 reversed] 0.
  assemble_line(false, {run(1, 0), run(2, 1), run(3, 1), run(4, 2), run(5, 0)}, 0, 5, nullptr, false, lines);
  ASSERT_EQ(lines.size(), 1u);
  std::vector<std::uint32_t> order;
  for (const auto& g : lines[0].glyphs) order.push_back(g.glyph_id);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 4, 3, 2, 5}));
  EXPECT_EQ(lines[0].advance, 50.0f);
  // No runs: no line, unless forced.
  assemble_line(false, {}, 5, 5, nullptr, false, lines);
  EXPECT_EQ(lines.size(), 1u);
  assemble_line(false, {}, 5, 5, nullptr, true, lines);
  EXPECT_EQ(lines.size(), 2u);
}

TEST(Breakers, JustifyStretchesInteriorSpaces) {
  const std::string text = "ab cd\nef gh ij";
  auto glyph = [](std::uint32_t cluster, float adv) { return PlacedGlyph{nullptr, 1, cluster, adv, 0, 0, 0}; };
  std::vector<LaidLine> lines(3);
  lines[0].glyphs = {glyph(0, 10), glyph(1, 10), glyph(2, 5), glyph(3, 10), glyph(4, 10)};
  lines[0].end = 5;  // ends at the line feed: kept
  lines[0].advance = 45;
  lines[1].glyphs = {glyph(6, 10), glyph(7, 10), glyph(8, 5), glyph(9, 10), glyph(10, 10)};
  lines[1].end = 11;
  lines[1].advance = 45;
  lines[2].glyphs = {glyph(12, 10), glyph(13, 10)};
  lines[2].end = 14;
  lines[2].advance = 20;
  std::vector<LineSlot> slots(3, LineSlot{100, 0, 0});
  justify_lines(text, lines, 100, slots);
  EXPECT_EQ(lines[0].advance, 45.0f);
  EXPECT_EQ(lines[1].advance, 100.0f);
  EXPECT_EQ(lines[1].glyphs[2].x_advance, 60.0f);
  float sum = 0;
  for (const auto& g : lines[1].glyphs) sum += g.x_advance;
  EXPECT_EQ(sum, 100.0f);
  EXPECT_EQ(lines[2].advance, 20.0f);  // the last line keeps its spacing
}

}  // namespace
}  // namespace lurafe::render::layout
