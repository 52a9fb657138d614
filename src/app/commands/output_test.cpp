// Page thumbnails and project covers, driven as the interface calls them.
#include "app/commands/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"
#include "app/commands/pages.h"
#include "library/summary.h"
#include "codec/codec.h"

namespace lurafe::app::commands {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using record::EntityId;

// Builds a w by h image filled with the value 200 and draws one column at x = w/2 with 10 in
// channel 0, then encodes it as PNG and wraps it as a decoded PNG page of that size.
session::DecodedImage png_page(std::string name, std::uint32_t w, std::uint32_t h) {
  codec::Rgb8 image(w, h, 200);
  for (std::uint32_t y = 0; y < h; ++y) image.at(w / 2, y, 0) = 10;
  auto png = codec::encode_png(image, codec::PngOptions{});
  EXPECT_TRUE(png);
  return {std::move(name), Bytes::from_vector(std::move(png).value()), w, h, session::ImageFormat::Png};
}

// What webpinfo (an independent reader) finds: "<width> x <height> lossy" from the frame's header, or
// its complaint.
std::string webp_size(const std::vector<std::uint8_t>& bytes, const fs::path& dir) {
  // webpinfo reads a file, so the bytes go into a probe file in the test folder; the file is
  // removed before the output is parsed.
  const fs::path file = dir / "probe.webp";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  // stderr is folded into the captured output so that a complaint from the tool reaches the
  // returned text.
  const std::string cmd = "webpinfo '" + file.string() + "' 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  // A failed popen counts as status -1, which takes the error path below.
  const int status = p ? pclose(p) : -1;
  fs::remove(file);
  // A nonzero exit, or output without the success line, returns the tool's whole output behind
  // "webpinfo: ", so a failing expectation prints the reason.
  if (status != 0 || out.find("No error detected.") == std::string::npos) return "webpinfo: " + out;
  // Searches for the key only after the "Chunk VP8 " header, so Width and Height come from the
  // frame chunk. It skips the spaces after the key and takes the rest of that line, so "Width:
  // 267" gives "267". A missing header or key gives "?".
  auto field = [&](const std::string& key) {
    auto at = out.find("Chunk VP8 ");
    at = at == std::string::npos ? std::string::npos : out.find(key, at);
    if (at == std::string::npos) return std::string("?");
    at += key.size();
    while (at < out.size() && out[at] == ' ') ++at;
    return out.substr(at, out.find_first_of("\r\n", at) - at);
  };
  // Anything not reported as "Format: Lossy" is written as lossless.
  const bool lossy = out.find("Format: Lossy") != std::string::npos;
  return field("Width:") + " x " + field("Height:") + (lossy ? " lossy" : " lossless");
}

// Collects the names in the folder that start with "cover-", sorted, so a test can compare them
// with an exact list.
std::vector<std::string> covers_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with("cover-")) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Each test gets a command table holding only the output commands.
struct Output : testing::CommandTest {
  Output() { register_output_commands(table); }

  // The folder of the project named P; the cover calls default to that name, and the reopen check
  // in the last test opens it again.
  fs::path folder() { return dir.path() / "P.lurafe"; }
  // Appends the images at the end of the open project (no page to follow) and fails the test with
  // the insertion's error.
  void add(std::vector<session::DecodedImage> images) {
    auto added = rt.block_on(insert_pages(app, std::move(images), std::nullopt));
    ASSERT_TRUE(added) << added.error().to_string();
  }
  shell::IpcReply cover(const std::string& name = "P") { return call("get_project_cover", json{{"name", name}}.dump()); }
  shell::IpcReply thumbnail(const EntityId& page) {
    return call("get_thumbnail", json{{"page", page.to_string()}}.dump());
  }
  // Checks that the reply carries bytes, and prints its text otherwise, before copying the payload
  // out.
  static std::vector<std::uint8_t> bytes_of(const shell::IpcReply& r) {
    EXPECT_EQ(r.kind, shell::IpcReply::Kind::Bytes) << r.text;
    return std::vector<std::uint8_t>(r.bytes.data(), r.bytes.data() + r.bytes.size());
  }
  // Empties the current-project slot under its lock, so later calls see no open project while the
  // folder stays on disk.
  void close() {
    auto take = [](CurrentProject* current) -> runtime::Task<void> {
      auto guard = co_await current->slot.lock();
      guard->reset();
    };
    rt.block_on(take(&app.state<CurrentProject>()));
  }
};

// 1000 by 1500 fits a 400-high box as 1000*400/1500 = 266.7, read back as 267 by 400. 300 by 200
// is scaled up to 400 by 267.
TEST_F(Output, ThumbnailsFitTheirBoxFromTheSourceImage) {
  // Before any project is open, a thumbnail is refused with a plain message.
  EXPECT_EQ(thumbnail(EntityId::generate()).text, "no project is open");
  open_project(1);  // a page without a source image
  const EntityId bare = pages()[0];
  add({png_page("tall", 1000, 1500), png_page("wide", 300, 200)});
  const auto order = pages();
  // The page that open_project made has no image, so its thumbnail is refused and the message
  // names the page.
  EXPECT_EQ(thumbnail(bare).text, "page " + bare.to_string() + " has no source image");
  EXPECT_EQ(webp_size(bytes_of(thumbnail(order[1])), dir.path()), "267 x 400 lossy");
  EXPECT_EQ(webp_size(bytes_of(thumbnail(order[2])), dir.path()), "400 x 267 lossy") << "small images are enlarged";
  const EntityId stranger = EntityId::generate();
  const auto missing = thumbnail(stranger);
  // An id that is not in the project is an error naming that id.
  EXPECT_EQ(missing.kind, shell::IpcReply::Kind::Error);
  EXPECT_NE(missing.text.find(stranger.to_string()), std::string::npos) << missing.text;
  // A page id that does not parse is also an error reply.
  EXPECT_EQ(call("get_thumbnail", R"({"page":"nope"})").kind, shell::IpcReply::Kind::Error);
}

// With no pages, the cover is an empty byte reply and no cover file is written; an empty name is
// refused.
TEST_F(Output, AProjectWithoutPagesHasAnEmptyCoverAndNoFile) {
  open_project(0);
  const auto reply = cover();
  EXPECT_TRUE(bytes_of(reply).empty());
  EXPECT_TRUE(covers_in(folder()).empty());
  EXPECT_EQ(cover("").text, "project name cannot be empty");
}

TEST_F(Output, TheCoverIsMadeOnceAndKeptInTheFolder) {
  open_project(0);
  add({png_page("1", 1000, 1500)});
  const EntityId first = pages()[0];
  const auto made = bytes_of(cover());
  // A 1000 by 1500 page gives a 480-high cover: 1000*480/1500 = 320.
  EXPECT_EQ(webp_size(made, dir.path()), "320 x 480 lossy");
  // Exactly one file, named after the first page, is left in the folder, and its content equals
  // the served bytes.
  ASSERT_EQ(covers_in(folder()), std::vector<std::string>{shelf::cover_file_name(first)});
  EXPECT_EQ(shelf::read_cover(folder(), first), made);

  // A file of that page is served as it is.
  const std::vector<std::uint8_t> planted{'R', 'I', 'F', 'F'};
  // Replacing that page's file with four bytes shows that an existing file is returned as it is,
  // with no new cover made.
  shelf::save_cover(folder(), first, planted);
  EXPECT_EQ(bytes_of(cover()), planted);
}

// The pages are 60 by 90 and 90 by 60. Once the second page moves to the front, the cover is made
// from it (90 by 60 becomes 480 by 320), and only the new page's file remains.
TEST_F(Output, ANewFirstPageGetsANewCoverAndTheOldOneGoes) {
  open_project(0);
  add({png_page("1", 60, 90), png_page("2", 90, 60)});
  const auto order = pages();
  ASSERT_FALSE(bytes_of(cover()).empty());
  ASSERT_EQ(covers_in(folder()), std::vector<std::string>{shelf::cover_file_name(order[0])});
  edit_project([&](scene::SceneEdit& edit) {
    ASSERT_TRUE(edit.move_entity(order[1], std::nullopt, scene::SiblingPosition::start()));
  });
  EXPECT_EQ(webp_size(bytes_of(cover()), dir.path()), "480 x 320 lossy");
  EXPECT_EQ(covers_in(folder()), std::vector<std::string>{shelf::cover_file_name(order[1])});
}

// The project is closed and its state files are overwritten, so any attempt to open it fails. Each
// reply below therefore comes from the summary and the cover file alone, until the file is
// removed.
TEST_F(Output, AClosedProjectWithACurrentSummaryIsNotOpened) {
  open_project(0);
  add({png_page("1", 50, 50)});
  const EntityId first = pages()[0];
  close();
  // State files nobody can read: any open would fail.
  for (auto name : {shelf::kStateFileA, shelf::kStateFileB}) {
    std::ofstream(folder() / name, std::ios::binary | std::ios::trunc) << "not a state file";
  }
  const std::vector<std::uint8_t> stored{'c', 'o', 'v', 'e', 'r'};
  shelf::save_cover(folder(), first, stored);
  shelf::Stats stats;
  stats.pages = 1;
  stats.cover_page = first;
  // The stored summary names the first page as the cover page, and its file is served without
  // opening the project.
  shelf::store_stats(folder(), stats);
  EXPECT_EQ(bytes_of(cover()), stored);

  // Without a cover page the project has no pages: empty, still without opening it.
  stats.cover_page.reset();
  shelf::store_stats(folder(), stats);
  EXPECT_TRUE(bytes_of(cover()).empty());

  // A cover file that is gone means opening the project, which here fails with the open's error.
  stats.cover_page = first;
  shelf::store_stats(folder(), stats);
  fs::remove(folder() / shelf::cover_file_name(first));
  // The open fails because of the overwritten state files, and that failure comes back as the
  // cover reply.
  EXPECT_EQ(cover().kind, shell::IpcReply::Kind::Error);
}

// With the summary file removed, the cover call opens the project, makes the 320 by 480 cover from
// the 100 by 150 page and writes its file.
TEST_F(Output, AClosedProjectWithoutASummaryIsOpenedForItsFirstPage) {
  open_project(0);
  add({png_page("1", 100, 150)});
  const EntityId first = pages()[0];
  close();
  fs::remove(folder() / shelf::kSummaryFileName);
  EXPECT_EQ(webp_size(bytes_of(cover()), dir.path()), "320 x 480 lossy");
  EXPECT_EQ(covers_in(folder()), std::vector<std::string>{shelf::cover_file_name(first)});
  // The opened project was dropped again: another open of it succeeds.
  auto again = rt.block_on(project::open_session(dir.path(), "P"));
  EXPECT_TRUE(again) << again.error().to_string();
}

}  // namespace
}  // namespace lurafe::app::commands
