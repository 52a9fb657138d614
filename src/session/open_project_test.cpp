// The open project record: opening and creating by name, undo and redo steps, the active page and its
// repair, editions and language tags.
#include "session/open_project.h"

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "scene/components/component_write.h"
#include "scene/state/edit.h"
#include "scene/test_support.h"
#include "storage/test_support.h"

namespace lurafe::session {
namespace {
namespace fs = std::filesystem;
using scene::SceneEdit;
using storage::testing::TempDir;

// One runtime serves every test in this file and is built on first call; each async session call
// below is run to completion through its block_on.
runtime::Runtime& rt() {
  static runtime::Runtime r;
  return r;
}

// Runs create_session or open_session to completion and reduces the outcome to a string:
// "<opened>" on success, else the error text. The opened project lives only in the local result,
// so it is released when this returns.
std::string open_error(const fs::path& library, std::string name, bool create) {
  auto p = rt().block_on(create ? project::create_session(library, std::move(name))
                                : project::open_session(library, std::move(name)));
  return p ? std::string("<opened>") : p.error().to_string();
}

TEST(OpenSession, NamesFoldersAndMessages) {
  TempDir dir;
  const fs::path lib = dir.path();
  {
    // The padded name " Tales " is stored trimmed and the folder gets the ".lurafe" suffix. A
    // fresh project starts on the "en" edition with no active page, since it has no pages yet.
    auto created = rt().block_on(project::create_session(lib, " Tales "));
    ASSERT_TRUE(created) << created.error().to_string();
    EXPECT_EQ(created->name, "Tales");
    EXPECT_TRUE(fs::exists(lib / "Tales.lurafe" / "state-a.luf"));
    EXPECT_EQ(created->edition.text, "en");
    EXPECT_FALSE(created->active_page);
    const std::string folder = (lib / "Tales.lurafe").string();
    // `created` is still alive in this scope, so a second open of the same folder is refused, with
    // the folder's full path in the message.
    EXPECT_EQ(open_error(lib, "Tales", false), "failed to open " + folder + ": project is already open for writing");
  }
  const std::string tales = (lib / "Tales.lurafe").string();
  // The first project has gone out of scope here. Creating again is still refused because the
  // folder already holds a state, while opening it with a trailing tab (trimmed away) succeeds
  // below.
  EXPECT_EQ(open_error(lib, "Tales", true),
            "failed to create " + tales + ": invalid storage data: project already contains a state");
  auto reopened = rt().block_on(project::open_session(lib, "Tales\t"));
  ASSERT_TRUE(reopened) << reopened.error().to_string();
  EXPECT_EQ(reopened->name, "Tales");
  // Overwriting the result with an error destroys the reopened project here rather than at the end
  // of the test.
  reopened = unexpected(Error("closed"));

  // Names that pass the check go on to the open, which fails with the not-a-project message.
  // "COM0" and "CONSOLE" are such names: only COM and LPT with a digit 1 to 9, and four
  // three-letter names, are reserved.
  struct Case {
    std::string name;
    std::string error;  // empty: the name passes the check (opening then fails: no such project)
  } cases[] = {
      {"", "project name cannot be empty"},
      {"   ", "project name cannot be empty"},
      {"CON", "project name is reserved by Windows"},
      {"con.book", "project name is reserved by Windows"},
      {"lpt1", "project name is reserved by Windows"},
      {"a/b", "project name contains characters that cannot be used in a file name"},
      {"why?", "project name contains characters that cannot be used in a file name"},
      {"end.", "project name contains characters that cannot be used in a file name"},
      {"COM0", ""},
      {"CONSOLE", ""},
  };
  for (const Case& c : cases) {
    const std::string got = open_error(lib, c.name, false);
    if (c.error.empty()) {
      EXPECT_EQ(got, "failed to open " + (lib / (c.name + ".lurafe")).string() + ": not a Lurafe project") << c.name;
      // A failed open of a missing project must not leave a folder behind.
      EXPECT_FALSE(fs::exists(lib / (c.name + ".lurafe")));
    } else {
      EXPECT_EQ(got, c.error) << c.name;
    }
  }
}

// An open project with `pages` pages (revisions 1..pages).
OpenProject with_pages(const fs::path& lib, int pages) {
  auto p = rt().block_on(project::create_session(lib, "P"));
  EXPECT_TRUE(p);
  // Each page, labelled by its index and sized 10 by 10, goes at the end of the page order in its
  // own commit, so pages=3 makes three commits.
  for (int i = 0; i < pages; ++i) {
    SceneEdit edit = p->session.current_snapshot()->edit();
    EXPECT_TRUE(edit.create_page(scene::Page{std::to_string(i), 10, 10}, scene::SiblingPosition::end()));
    EXPECT_TRUE(rt().block_on(p->commit_patch(*SceneEdit::finish(std::move(edit)))));
  }
  // After the commits the first page becomes active, as ActivePageRepair checks; with no pages
  // there is none.
  p->repair_active_page();
  return std::move(p).value();
}

TEST(OpenProject, UndoAndRedoSteps) {
  TempDir dir;
  OpenProject p = with_pages(dir.path(), 0);
  // Two recorded steps stack in order. The redo entry pushed by hand then shows which calls leave
  // the redo stack alone.
  p.record_undo_step({Revision(1)});
  p.record_undo_step({Revision(2)});
  ASSERT_EQ(p.undo_steps.size(), 2u);
  p.redo_steps.push_back({Revision(3)});
  p.record_undo_step({});  // dropped, redo kept
  EXPECT_EQ(p.redo_steps.size(), 1u);
  // An outcome whose before and revision are equal is a commit that changed nothing, so neither
  // stack moves.
  CommitOutcome unchanged;
  unchanged.before = unchanged.revision = Revision(3);
  p.record_current_revision(unchanged);
  EXPECT_EQ(p.redo_steps.size(), 1u);
  EXPECT_EQ(p.undo_steps.size(), 2u);

  p.extend_undo_step(Revision(2), {Revision(4), Revision(5)});  // anchor in the newest step
  EXPECT_EQ(p.undo_steps.back(), (UndoStep{Revision(2), Revision(4), Revision(5)}));
  EXPECT_TRUE(p.redo_steps.empty());
  p.extend_undo_step(Revision(1), {Revision(6)});  // anchor only in an older step: a new step
  EXPECT_EQ(p.undo_steps.size(), 3u);
  EXPECT_EQ(p.undo_steps.back(), (UndoStep{Revision(6)}));
  // An extension with no revisions changes nothing, so this redo entry survives it.
  p.redo_steps.push_back({Revision(9)});
  p.extend_undo_step(Revision(6), {});
  EXPECT_EQ(p.redo_steps.size(), 1u);

  // A commit that moved revision 6 to 7 records a new one-revision step holding the new revision
  // and clears redo.
  CommitOutcome changed;
  changed.before = Revision(6);
  changed.revision = Revision(7);
  p.record_current_revision(changed);
  EXPECT_EQ(p.undo_steps.back(), (UndoStep{Revision(7)}));
  EXPECT_TRUE(p.redo_steps.empty());
}

// Removes the pages at the given positions of the current order in one commit.
void remove_pages(OpenProject& p, std::vector<int> positions) {
  SceneEdit edit = p.session.current_snapshot()->edit();
  const auto order = p.session.current_snapshot()->state().page_order();
  for (int i : positions) ASSERT_TRUE(edit.remove_entity(order[i], scene::RemovalMode::Subtree));
  ASSERT_TRUE(rt().block_on(p.commit_patch(*SceneEdit::finish(std::move(edit)))));
  p.repair_active_page();
}

// The cases show the repair on pages 0 to 4. The next surviving page after the active one is taken
// (2 removed gives 3); failing that, the nearest earlier survivor (4 removed gives 3, and 2, 3, 4
// removed gives 1); else none. An active page that survives stays (1 with 3 removed).
TEST(OpenProject, ActivePageRepair) {
  struct Case {
    int active;
    std::vector<int> removed;
    int expected;  // position in the original order, -1 for none
  } cases[] = {
      {2, {2}, 3},
      {4, {4}, 3},
      {2, {2, 3, 4}, 1},
      {0, {0, 1, 2, 3, 4}, -1},
      {1, {3}, 1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    OpenProject p = with_pages(dir.path(), 5);
    // The copy is taken before the removal, because page_order itself shrinks to the survivors.
    const std::vector<EntityId> original = p.page_order;
    ASSERT_EQ(original.size(), 5u);
    EXPECT_EQ(p.active_page, original[0]);
    ASSERT_TRUE(p.set_active_page(original[c.active]));
    remove_pages(p, c.removed);
    if (c.expected < 0) {
      EXPECT_FALSE(p.active_page);
    } else {
      EXPECT_EQ(p.active_page, original[c.expected]) << c.active;
    }
    EXPECT_EQ(p.page_order.size(), 5 - c.removed.size());

    // A page restored by undo does not become active by itself.
    const auto before = p.active_page;
    // Undoing the newest revision reverts the removal commit. The restored pages return to
    // page_order, but the active page chosen by the repair stays.
    ASSERT_TRUE(rt().block_on(p.session.undo_many({p.session.revision()})));
    p.repair_active_page();
    // When every page was removed there was no active page to compare.
    if (before) {
      EXPECT_EQ(p.active_page, before);
    }
    EXPECT_EQ(p.page_order.size(), 5u);
  }
}

TEST(OpenProject, OnlyPagesCanBeActive) {
  TempDir dir;
  OpenProject p = with_pages(dir.path(), 1);
  SceneEdit edit = p.session.current_snapshot()->edit();
  // The new entity is a child of the only page, not a page. Refusing it leaves the first page
  // active.
  const EntityId layer = *edit.create_entity(p.page_order[0], scene::SiblingPosition::end());
  ASSERT_TRUE(rt().block_on(p.commit_patch(*SceneEdit::finish(std::move(edit)))));
  auto r = p.set_active_page(layer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "entity " + layer.to_string() + " is not part of the project hierarchy");
  EXPECT_EQ(p.active_page, p.page_order[0]);
}

// Writes the project component with these editions.
void set_editions(OpenProject& p, std::vector<std::string> tags) {
  // Builds a project record holding only the given editions and writes it as the project's own
  // component in one commit.
  scene::Project value;
  for (auto& t : tags) value.editions.push_back(scene::LanguageTag{t});
  SceneEdit edit = p.session.current_snapshot()->edit();
  ASSERT_TRUE(edit.put_component(scene::ComponentOwner::project(), scene::keys::key(scene::keys::kProject),
                                 *scene::build<scene::kinds::Project>(value, scene::testing::AcceptAll{})));
  ASSERT_TRUE(rt().block_on(p.commit_patch(*SceneEdit::finish(std::move(edit)))));
}

// Each project is reopened from disk. The starting edition is the first listed edition for {ko,
// en} and {zh-Hant}, and "en" for {pt, ko} and for no editions.
TEST(OpenProject, EditionsAndLanguageTags) {
  struct Case {
    std::vector<std::string> editions;
    std::string opens_with;
  } cases[] = {{{"ko", "en"}, "ko"}, {{"pt", "ko"}, "en"}, {{}, "en"}, {{"zh-Hant"}, "zh-Hant"}};
  for (const Case& c : cases) {
    TempDir dir;
    {
      // The block ends the first handle so the folder can be opened again, since an open project
      // refuses a second open.
      OpenProject p = with_pages(dir.path(), 0);
      set_editions(p, c.editions);
    }
    auto p = rt().block_on(project::open_session(dir.path(), "P"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->edition.text, c.opens_with);
    if (c.editions.size() == 2) {
      // Switching to the second listed edition works even when it was not the starting one, as
      // with "ko" in the pt case.
      ASSERT_TRUE(edition::ensure_exists(*p, c.editions[1]));
      EXPECT_EQ(p->edition.text, c.editions[1]);
      // Edition lookup is case-sensitive, and a refused switch keeps the current edition.
      auto upper = edition::ensure_exists(*p, "KO");
      ASSERT_FALSE(upper);
      EXPECT_EQ(upper.error().to_string(), "the project has no KO edition");
      EXPECT_EQ(p->edition.text, c.editions[1]);
    }
  }

  // Tags of 64 characters are refused while 63 pass. The other bad tags are a single letter, a
  // hyphen at either end, a doubled hyphen, an underscore and a non-ASCII letter; the message
  // repeats the input.
  const std::string long_tag(64, 'a');
  for (std::string bad : {std::string("e"), long_tag, std::string("-en"), std::string("en-"), std::string("en--US"),
                          std::string("en_US"), std::string("é")}) {
    auto r = scene::parse_language_tag(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "invalid language tag: " + bad);
  }
  for (std::string_view good : project::kTargetLanguages) EXPECT_TRUE(scene::parse_language_tag(good)) << good;
  EXPECT_TRUE(scene::parse_language_tag(std::string(63, 'a')));
  // Letter case is kept as written, not normalized.
  EXPECT_EQ(scene::parse_language_tag("Zh-hANS")->text, "Zh-hANS");
}

}  // namespace
}  // namespace lurafe::session
