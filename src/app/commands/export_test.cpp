// The export command on real projects, driven as the interface calls it, with scripted dialogs: every
// format checked by independent readers (pngcheck, PIL, unzip, zipfile, qpdf, pdfinfo, pdfimages,
// psd-tools), the checks before the dialog, the progress records, and nothing left behind on failure.
#include "app/commands/output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"
#include "app/commands/dialogs.h"
#include "app/commands/pages.h"
#include "app/export_render.h"
#include "base/test_support.h"
#include "codec/codec.h"
#include "codec/export_jpeg.h"
#include "codec/png.h"
#include "fonts/system.h"
#include "render/renderer.h"
#include "scene/components/app_writers.h"
#include "scene/components/component_access.h"
#include "scene/components/component_ops.h"
#include "scene/kinds.h"
#include "shell/opener.h"
#include "shell/scripted_dialogs.h"

// Declared so the kill test can copy the parent's whole environment into the child's environment
// block before it forks.
extern char** environ;

namespace lurafe::app::commands {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using record::EntityId;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The channel that every export names as its onProgress target ("__CHANNEL__:9"), and the one
// progress() reads from the hub. The literal argument in EveryCheckComesBeforeTheDialog spells out
// the same number, so the two must stay equal.
constexpr std::uint32_t kProgress = 9;

// An opaque picture with a pattern of its own.
codec::Rgb8 picture(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  // Red is x*7+seed and green is y*5+seed, both wrapping at 256, and blue is the seed alone. With
  // seed 10, pixel (3, 2) is (31, 20, 10). The constant blue is what lets the webtoon tests tell
  // which page a row came from.
  codec::Rgb8 image(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Three channels per pixel and no alpha, so the picture is opaque once it is converted to
      // RGBA.
      std::uint8_t* p = image.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x * 7 + seed), p[1] = static_cast<std::uint8_t>(y * 5 + seed), p[2] = seed;
    }
  return image;
}

// The pixels are always PNG-encoded and tagged Png, whatever extension the name carries
// ("001.jpg"). The name only feeds the exported file names, so "001.jpg" becomes "0001_001.png".
session::DecodedImage page_image(std::string name, std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  auto png = codec::encode_png(picture(w, h, seed));
  EXPECT_TRUE(png);
  return {std::move(name), Bytes::from_vector(std::move(png).value()), w, h, session::ImageFormat::Png};
}

// Hashes through the external b3sum tool. The result is compared only with another b3sum result,
// so its trailing newline cancels out.
std::string b3sum(const fs::path& p) { return test::run("b3sum --no-names '" + p.string() + "'"); }

// Names only, not recursive, and sorted so comparisons with literal vectors do not depend on
// directory order. "ep1 (2).png" sorts before "ep1.png" because a space comes before a dot.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// psd-tools' reading of `psd` against the expectations in `expect` (psd/psd_check.py): its JSON report.
std::string psd_check_read(const fs::path& psd, const fs::path& expect, int* status) {
  // stderr is folded into the report so a Python traceback shows in the failure message. The
  // script's exit code lands in status, and the callers assert it is zero before parsing the JSON.
  return test::run("/usr/bin/python3 " + std::string(LURAFE_SOURCE_DIR) + "/src/psd/psd_check.py read '" + psd.string() +
                       "' '" + expect.string() + "' 2>&1",
                   status);
}

// Writes the samples with no header. The Python readers learn the shape from the PNG or PSD they
// compare against, so the raw file must hold exactly width*height*4 bytes.
void write_raw(const fs::path& file, const codec::Rgba8& r) {
  test::write_all(file, std::vector<std::uint8_t>(r.data(), r.data() + r.samples().size()));
}

// The largest difference PIL sees between the PNG's pixels and the raw RGBA ones.
std::string pil_difference(const fs::path& png, const fs::path& raw) {
  // numpy reshapes the raw file to the PNG's own shape and prints the maximum absolute difference
  // across all channels. "0\n" means every RGBA byte matches. A size mismatch makes reshape fail,
  // and its error text then stands in for the number.
  return test::run("/usr/bin/python3 -c \"import sys, numpy as np; from PIL import Image; "
                   "a = np.asarray(Image.open(sys.argv[1]).convert('RGBA')).astype(int); "
                   "b = np.fromfile(sys.argv[2], np.uint8).reshape(a.shape); print(int(np.abs(a - b).max()))\" '" +
                   png.string() + "' '" + raw.string() + "' 2>&1");
}

// The chunk names pngcheck lists.
std::vector<std::string> png_chunks(const fs::path& png) {
  int status = 0;
  // pngcheck must accept the file; its verbose output is then scanned for chunk names.
  const std::string out = test::run("pngcheck -v '" + png.string() + "'", &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> names;
  // Takes the four characters after each "chunk ". Only a repeat of the name just before it is
  // dropped, so IHDR IDAT IDAT IEND reads as IHDR IDAT IEND, while a non-adjacent repeat would
  // still show.
  for (std::size_t at = out.find("chunk "); at != std::string::npos; at = out.find("chunk ", at + 1)) {
    const std::string name = out.substr(at + 6, 4);
    if (names.empty() || names.back() != name) names.push_back(name);
  }
  return names;
}

// Pages are drawn as the application draws them: through the page renderer and the rasterizer.
struct Export : testing::RendererHost, testing::CommandTest {
  // Shared with the Dialogs state the commands read. Each push queues one answer, and a request
  // with nothing queued comes back cancelled, which is how the cancel tests run.
  std::shared_ptr<shell::ScriptedDialogs> dialogs = std::make_shared<shell::ScriptedDialogs>();
  // Serves both as the folder answer for multi-page exports and as the parent of single-file
  // targets. Files from earlier exports in the same test stay in it, which is why later listings
  // can include them.
  fs::path out = dir.path() / "out";

  // The command table gets the output commands, the Dialogs state wraps the scripted dialogs, and
  // the hub becomes the channel sink. Without set_channels, progress records would not reach
  // hub->on(kProgress).
  Export() : testing::CommandTest(make_desktop()) {
    register_output_commands(table);
    states.manage(std::make_shared<Dialogs>(Dialogs{dialogs}));
    app.set_channels(hub);
    fs::create_directories(out);
  }

  void add(std::vector<session::DecodedImage> images) {
    // The insert runs to completion on the test runtime before add returns. Being an ASSERT inside
    // a void helper, a failure ends only this helper, not the calling test.
    auto added = rt.block_on(insert_pages(app, std::move(images), std::nullopt));
    ASSERT_TRUE(added) << added.error().to_string();
  }
  // A cleanup layer over the page: opaque over the left half, clear elsewhere.
  codec::Rgba8 add_cleanup(const EntityId& page, std::uint32_t w, std::uint32_t h) {
    // Only the first w/2 columns are written: for w = 30, columns 0 to 14, with red 250, green =
    // x, blue = y and alpha 255. The layer is returned so tests can build the expected composite.
    codec::Rgba8 layer(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w / 2; ++x) {
        std::uint8_t* p = layer.pixel(x, y);
        p[0] = 250, p[1] = static_cast<std::uint8_t>(x), p[2] = static_cast<std::uint8_t>(y), p[3] = 255;
      }
    auto png = codec::encode_png(layer).value();
    edit_project([&](scene::SceneEdit& edit) {
      // A new child at the end of the page's children, so it sits after whatever the page already
      // holds.
      const EntityId id = *edit.create_entity(page, scene::SiblingPosition::end());
      ASSERT_TRUE(scene::app::write_layer_raster(
          edit, id, scene::RasterLayer{edit.own_origin(), "Cleanup", scene::RasterLayerKind::Cleanup}));
      // The layer's pixels are attached as its "source" PNG asset, with the metadata carrying the
      // same width and height.
      ASSERT_TRUE(edit.add_asset(id, "source", "image/png", scene::AssetMetadata{w, h, {}},
                                 Bytes::from_vector(std::move(png))));
    });
    return layer;
  }
  shell::IpcReply exp(std::string format, std::optional<std::vector<EntityId>> pages = std::nullopt) {
    // A missing pages list means the whole project. An empty vector still sends an empty array,
    // and EveryCheckComesBeforeTheDialog expects that to be refused rather than read as all pages.
    // Ids travel as their string form.
    json args = {{"format", format}, {"onProgress", "__CHANNEL__:" + std::to_string(kProgress)}};
    if (pages) {
      args["pages"] = json::array();
      for (const auto& p : *pages) args["pages"].push_back(p.to_string());
    }
    return call("export", args.dump());
  }
  std::vector<json> progress() {
    std::vector<json> records;
    // Parses every message the hub holds for the progress channel. Tests call hub->clear() between
    // exports so one export's records are not counted with the next.
    for (const std::string& m : hub->on(kProgress)) records.push_back(json::parse(m));
    return records;
  }
  // The records of an export of n pages: 0 of 0, 0 of n, one a page (done at most n), then writing n of n.
  void expect_progress(std::size_t n, const std::string& label) {
    const auto r = progress();
    // For n = 2 there are five records: 0/0, 0/2, two page records with done in 1..2 and a largest
    // of 2, then 2/2 with writing true. Per-page values are only checked for range and maximum,
    // not for increasing order. The label is the target's file name.
    ASSERT_EQ(r.size(), n + 3);
    EXPECT_EQ(r[0], (json{{"label", label}, {"done", 0}, {"total", 0}, {"writing", false}}));
    EXPECT_EQ(r[1], (json{{"label", label}, {"done", 0}, {"total", n}, {"writing", false}}));
    std::uint64_t most = 0;
    for (std::size_t i = 2; i < n + 2; ++i) {
      EXPECT_EQ(r[i]["writing"], false);
      EXPECT_LE(r[i]["done"].get<std::uint64_t>(), n);
      EXPECT_GE(r[i]["done"].get<std::uint64_t>(), 1u);
      most = std::max(most, r[i]["done"].get<std::uint64_t>());
    }
    EXPECT_EQ(most, n);
    EXPECT_EQ(r[n + 2], (json{{"label", label}, {"done", n}, {"total", n}, {"writing", true}}));
  }
  std::string saved(const shell::IpcReply& r) {
    EXPECT_EQ(r.kind, shell::IpcReply::Kind::Json) << r.text;
    // A success reply is a JSON string holding the chosen path. Anything else is returned as raw
    // text, so the caller's EXPECT_EQ prints the error.
    return r.kind == shell::IpcReply::Kind::Json ? json::parse(r.text).get<std::string>() : r.text;
  }
};

TEST_F(Export, EveryCheckComesBeforeTheDialog) {
  // Each refusal comes from a check made before any dialog, tried in this order: no project, no
  // pages, an empty or unknown page list, then webtoon-only formats on a plain project.
  EXPECT_EQ(exp("png").text, "no project is open");
  open_project(0);
  EXPECT_EQ(exp("cbz").text, "there are no pages to export");
  add({page_image("001.jpg", 8, 8, 1)});
  EXPECT_EQ(exp("pdf", std::vector<EntityId>{}).text, "there are no pages to export");
  // An id that names no page leaves nothing to export, just like an empty list.
  EXPECT_EQ(exp("pdf", std::vector<EntityId>{EntityId::generate()}).text, "there are no pages to export");
  EXPECT_EQ(exp("long_image").text, "the project is not a webtoon");
  EXPECT_EQ(exp("slices").text, "the project is not a webtoon");
  // Format names are matched case-sensitively: "PNG" is rejected with an Error reply, not the
  // "null" of a cancel.
  EXPECT_EQ(call("export", R"({"format":"PNG","onProgress":"__CHANNEL__:9"})").kind, shell::IpcReply::Kind::Error);
  // None of the refusals above reached a dialog or sent a progress record.
  EXPECT_TRUE(dialogs->requests().empty());
  EXPECT_TRUE(dialogs->save_requests().empty());
  EXPECT_TRUE(progress().empty());
}

TEST_F(Export, TheDialogOfEachFormatAndACancelThatWritesAndSendsNothing) {
  open_project(0);
  add({page_image("001.jpg", 8, 8, 1), page_image("002.jpg", 8, 8, 2)});
  const auto order = pages();
  const std::vector<EntityId> one = {order[0]};
  struct Case {
    // Selects the single-page variant when true, sending a one-page list instead of the whole
    // project.
    std::string format;
    bool single;
    std::optional<shell::SaveRequest> save;  // none: a folder dialog
  };
  // Single-page PNG and PSD get a save dialog named from the page's stem, and several pages get a
  // folder dialog. CBZ and PDF always get a save dialog named from the project and edition, with "
  // - 001" appended when a single page is chosen.
  const std::vector<Case> cases = {
      {"png", true, shell::SaveRequest{"PNG image", "png", "001.png"}},
      {"png", false, std::nullopt},
      {"psd", true, shell::SaveRequest{"Photoshop document", "psd", "001.psd"}},
      {"psd", false, std::nullopt},
      {"cbz", true, shell::SaveRequest{"Comic Book Archive", "cbz", "P · English - 001.cbz"}},
      {"cbz", false, shell::SaveRequest{"Comic Book Archive", "cbz", "P · English.cbz"}},
      {"pdf", true, shell::SaveRequest{"PDF document", "pdf", "P · English - 001.pdf"}},
      {"pdf", false, shell::SaveRequest{"PDF document", "pdf", "P · English.pdf"}},
  };
  std::size_t folders = 0;
  std::vector<shell::SaveRequest> saves;
  for (const Case& c : cases) {
    // Nothing is queued on the dialogs, so every request is cancelled and the reply is the JSON
    // null.
    const auto reply = c.single ? exp(c.format, one) : exp(c.format);  // unscripted: cancelled
    EXPECT_EQ(reply.text, "null") << c.format;
    if (c.save)
      saves.push_back(*c.save);
    else
      ++folders;
  }
  // Save requests are recorded in order, so this also checks that the dialogs came in the order of
  // the table.
  EXPECT_EQ(dialogs->save_requests(), saves);
  EXPECT_EQ(dialogs->requests().size(), folders);
  EXPECT_TRUE(progress().empty());
  EXPECT_TRUE(listing(out).empty());
}

TEST_F(Export, PngPagesAreThePagesDrawnAndTheArchiveStoresThemAsTheyAre) {
  open_project(0);
  add({page_image("001.jpg", 30, 20, 10), page_image("002.jpg", 30, 20, 60)});
  const auto order = pages();
  // Only the first page gets a cleanup layer; the second stays its bare picture.
  const codec::Rgba8 cleanup = add_cleanup(order[0], 30, 20);

  dialogs->push(std::vector<fs::path>{out});
  EXPECT_EQ(saved(exp("png")), out.string());
  expect_progress(2, "out");
  // A file name is the four-digit position in the project, an underscore, and the page name's
  // stem.
  EXPECT_EQ(listing(out), (std::vector<std::string>{"0001_001.png", "0002_002.png"}));
  for (const char* f : {"0001_001.png", "0002_002.png"})
    EXPECT_THAT(png_chunks(out / f), ElementsAre("IHDR", "IDAT", "IEND")) << f;
  // The first page is its picture with the cleanup's opaque half over it; the second its picture.
  codec::Rgba8 want = codec::to_rgba8(codec::DecodedImage(picture(30, 20, 10)));
  for (std::uint32_t y = 0; y < 20; ++y)
    for (std::uint32_t x = 0; x < 15; ++x) std::memcpy(want.pixel(x, y), cleanup.pixel(x, y), 4);
  write_raw(dir.path() / "want1.rgba", want);
  write_raw(dir.path() / "want2.rgba", codec::to_rgba8(codec::DecodedImage(picture(30, 20, 60))));
  // A maximum difference of 0 means the export is lossless against the drawn page.
  EXPECT_EQ(pil_difference(out / "0001_001.png", dir.path() / "want1.rgba"), "0\n");
  EXPECT_EQ(pil_difference(out / "0002_002.png", dir.path() / "want2.rgba"), "0\n");

  // A list given backwards, with a page twice and an id of no page, still exports each page once in
  // project order.
  hub->clear();
  const fs::path again = dir.path() / "again";
  fs::create_directories(again);
  dialogs->push(std::vector<fs::path>{again});
  // The list holds the second page, an unknown id, the first page and the second page again. It
  // still yields exactly two files, numbered by project position, not list position.
  EXPECT_EQ(saved(exp("png", std::vector<EntityId>{order[1], EntityId::generate(), order[0], order[1]})), again.string());
  expect_progress(2, "again");
  EXPECT_EQ(listing(again), (std::vector<std::string>{"0001_001.png", "0002_002.png"}));
  // Byte equality with the first export shows the PNG encoding repeats exactly for the same page.
  EXPECT_EQ(test::read_all(again / "0001_001.png"), test::read_all(out / "0001_001.png"));

  // One page: exactly the path chosen, whatever its name.
  hub->clear();
  const fs::path single = dir.path() / "page-without-extension";
  dialogs->push(std::vector<fs::path>{single});
  EXPECT_EQ(saved(exp("png", std::vector<EntityId>{order[1]})), single.string());
  // The single-page file holds the same bytes as the multi-page export's file for that page, and
  // no extension is added to the chosen name.
  EXPECT_EQ(test::read_all(single), test::read_all(out / "0002_002.png"));

  // The archive: stored entries of the same bytes, regular files 100644, CRCs that check.
  hub->clear();
  const fs::path cbz = dir.path() / "Vol.cbz";
  dialogs->push(std::vector<fs::path>{cbz});
  EXPECT_EQ(saved(exp("cbz")), cbz.string());
  expect_progress(2, "Vol.cbz");
  int status = 0;
  const std::string tested = test::run("unzip -t '" + cbz.string() + "'", &status);
  EXPECT_EQ(status, 0) << tested;
  EXPECT_THAT(tested, HasSubstr("No errors detected"));
  // For each entry Python prints the name, the compression type (0 is stored), the Unix mode from
  // the upper 16 bits of external_attr, the UTF-8 name flag 0x800, whether the CRC matches the
  // data, and the first 8 bytes in hex. testzip() returns null when every CRC checks.
  const json entries = json::parse(test::run(
      "/usr/bin/python3 -c \"import sys, json, zipfile, zlib; z = zipfile.ZipFile(sys.argv[1]); "
      "print(json.dumps({'bad': z.testzip(), 'entries': [[i.filename, i.compress_type, i.external_attr >> 16, "
      "i.flag_bits & 0x800, zlib.crc32(z.read(i)) == i.CRC, z.read(i).hex()[:16]] for i in z.infolist()]}))\" '" +
      cbz.string() + "'"));
  EXPECT_TRUE(entries["bad"].is_null());
  ASSERT_EQ(entries["entries"].size(), 2u);
  EXPECT_EQ(entries["entries"][0][0], "0001_001.png");
  EXPECT_EQ(entries["entries"][1][0], "0002_002.png");
  for (const auto& e : entries["entries"]) {
    EXPECT_EQ(e[1], 0) << "stored";
    // Octal 100644 is a regular file readable by all and writable by its owner.
    EXPECT_EQ(e[2], 0100644);
    EXPECT_EQ(e[3], 0) << "ASCII names";
    EXPECT_EQ(e[4], true);
  }
  // The entry is streamed out of the archive into b3sum and never written to disk, so the hash
  // covers the stored bytes exactly.
  const std::string listed = test::run("unzip -p '" + cbz.string() + "' 0001_001.png | b3sum --no-names");
  EXPECT_EQ(listed, b3sum(out / "0001_001.png")) << "the entry is the PNG file";
}

TEST_F(Export, PdfPagesEmbedThePagesJpegs) {
  open_project(0);
  // The tall page's width is scaled to 595 points, so its height becomes 1500*595/1000 = 892.5.
  // The square one gives 595 x 595.
  add({page_image("tall.png", 1000, 1500, 3), page_image("square.png", 64, 64, 9)});
  const fs::path pdf = out / "Vol.pdf";
  dialogs->push(std::vector<fs::path>{pdf});
  EXPECT_EQ(saved(exp("pdf")), pdf.string());
  expect_progress(2, "Vol.pdf");
  int status = 0;
  const std::string check = test::run("qpdf --check '" + pdf.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << check;
  const std::string info = test::run("pdfinfo -f 1 -l 2 '" + pdf.string() + "'");
  EXPECT_THAT(info, HasSubstr("Pages:           2\n"));
  EXPECT_THAT(info, HasSubstr("Page    1 size:  595 x 892.5 pts\n"));
  EXPECT_THAT(info, HasSubstr("Page    2 size:  595 x 595 pts\n"));
  const std::string images = test::run("pdfimages -list '" + pdf.string() + "'");
  std::size_t jpegs = 0;
  // Counts every "jpeg" in the listing, so exactly two means one image per page and no other
  // JPEG-typed image.
  for (std::size_t at = images.find("jpeg"); at != std::string::npos; at = images.find("jpeg", at + 1)) ++jpegs;
  EXPECT_EQ(jpegs, 2u) << images;
  // The tall page keeps its full 1000x1500 pixels, with three 8-bit components, even though the
  // page is drawn at 595 points wide.
  EXPECT_THAT(images, HasSubstr("1000  1500  rgb     3   8  jpeg"));
  // With -j, pdfimages writes JPEG streams as files numbered from img-000, so img-001.jpg is the
  // second page's image.
  test::run("pdfimages -j '" + pdf.string() + "' '" + (dir.path() / "img").string() + "'");
  const auto jpeg = codec::encode_export_jpeg(codec::to_rgba8(codec::DecodedImage(picture(64, 64, 9))));
  ASSERT_TRUE(jpeg);
  // Equality with a fresh encode of the same pixels needs both a deterministic encoder and a
  // stream copied into the PDF without re-encoding.
  EXPECT_EQ(test::read_all(dir.path() / "img-001.jpg"), *jpeg) << "the stream is the page's JPEG unchanged";
}

TEST_F(Export, PsdLayersAreThePagesImagesAndTheMergedImageIsThePageDrawn) {
  open_project(0);
  add({page_image("a.png", 24, 16, 5), page_image("b.png", 24, 16, 6), page_image("c.png", 24, 16, 7)});
  const auto order = pages();
  const codec::Rgba8 cleanup = add_cleanup(order[0], 24, 16);
  // A text mask that is black except for a single white pixel. It is stored on the page as its
  // "text-mask" asset, which the PSD turns into a hidden layer.
  codec::Gray8 mask(24, 16, 0);
  mask.at(3, 4) = 255;
  edit_project([&](scene::SceneEdit& edit) {
    ASSERT_TRUE(edit.add_asset(order[0], "text-mask", "image/png", scene::AssetMetadata{24, 16, {}},
                               Bytes::from_vector(codec::encode_png(mask).value())));
  });

  const fs::path psd = out / "one.psd";
  dialogs->push(std::vector<fs::path>{psd});
  EXPECT_EQ(saved(exp("psd", std::vector<EntityId>{order[0]})), psd.string());
  expect_progress(1, "one.psd");

  codec::Rgba8 source = codec::to_rgba8(codec::DecodedImage(picture(24, 16, 5)));
  // Under the same copy-equals-composite reasoning as in the PNG test, the expected merged image
  // has 12 cleanup columns, half of 24, over the picture.
  codec::Rgba8 merged = source;
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 12; ++x) std::memcpy(merged.pixel(x, y), cleanup.pixel(x, y), 4);
  codec::Rgba8 mask_rgba(24, 16);
  // The grey mask is compared as RGBA: each sample is repeated into red, green and blue, with
  // opaque alpha.
  for (std::size_t i = 0; i < mask.samples().size(); ++i) {
    std::uint8_t* p = mask_rgba.data() + 4 * i;
    p[0] = p[1] = p[2] = mask.samples()[i];
    p[3] = 255;
  }
  write_raw(dir.path() / "source.rgba", source);
  write_raw(dir.path() / "mask.rgba", mask_rgba);
  write_raw(dir.path() / "cleanup.rgba", cleanup);
  write_raw(dir.path() / "merged.rgba", merged);
  // The checker receives the raw files in bottom-to-top layer order (picture, mask, cleanup)
  // together with the merged image, and reports "equal" for each one that matches.
  json expect = {{"layers", json::array()}, {"merged", (dir.path() / "merged.rgba").string()}};
  for (const char* n : {"source", "mask", "cleanup"})
    expect["layers"].push_back({{"raw", (dir.path() / (std::string(n) + ".rgba")).string()}, {"width", 24}, {"height", 16}});
  std::ofstream(dir.path() / "expect.json") << expect.dump();
  int status = 0;
  const std::string report = psd_check_read(psd, dir.path() / "expect.json", &status);
  ASSERT_EQ(status, 0) << report;
  const json r = json::parse(report);
  // Three channels: the merged image is stored as RGB, without alpha.
  EXPECT_EQ(r["channels"], 3);
  EXPECT_EQ(r["merged"], "equal");
  ASSERT_EQ(r["layers"].size(), 3u);
  EXPECT_EQ(r["layers"][0]["name"], "Original Image");
  EXPECT_EQ(r["layers"][0]["visible"], false);
  EXPECT_EQ(r["layers"][1]["name"], "Text Removal Mask");
  EXPECT_EQ(r["layers"][1]["visible"], false);
  EXPECT_EQ(r["layers"][2]["name"], "Cleanup");
  EXPECT_EQ(r["layers"][2]["visible"], true);
  for (const auto& l : r["layers"]) {
    EXPECT_EQ(l["pixels"], "equal") << l["name"];
    EXPECT_EQ(l["box"], json::array({0, 0, 24, 16}));
  }

  // Several pages: numbered files in the folder, an old file of the same name replaced.
  hub->clear();
  // A three-byte file under the second page's name. A size above 100 afterwards shows it was
  // replaced by a real PSD.
  test::write_all(out / "0002_b.psd", {'o', 'l', 'd'});
  dialogs->push(std::vector<fs::path>{out});
  EXPECT_EQ(saved(exp("psd")), out.string());
  expect_progress(3, "out");
  // "one.psd" is still there from the single-page export above, in the same folder.
  EXPECT_EQ(listing(out), (std::vector<std::string>{"0001_a.psd", "0002_b.psd", "0003_c.psd", "one.psd"}));
  // The first page exported alone and exported with the others gives identical bytes.
  EXPECT_EQ(test::read_all(out / "0001_a.psd"), test::read_all(psd));
  EXPECT_GT(fs::file_size(out / "0002_b.psd"), 100u);
}

// ---- a lettered project

// A page lettered as the pipeline leaves it: its picture, a cleanup over half of it, and a text group of
// the edition's language with a line in a bubble, a right-aligned red line of a fixed size fitted to a
// text region, a blank line (which takes no number) and a vertical one.
struct LetteredExport : Export {
  // Set by letter(): the page, the three text layers that get numbers, and the whitespace-only
  // one.
  EntityId page, bubbled, fitted, vertical, blank;
  codec::Rgba8 cleanup;

  static EntityId child(scene::SceneEdit& edit, const EntityId& parent) {
    // Appends at the end of the parent's children, so entities keep the order in which they are
    // created.
    return *edit.create_entity(parent, scene::SiblingPosition::end());
  }
  static EntityId region(scene::SceneEdit& edit, const EntityId& page, std::string_view kind, double x, double y,
                         double w, double h) {
    const EntityId id = child(edit, page);
    EXPECT_TRUE(edit.write_stamped<scene::kinds::Region>(
        id, scene::Region{scene::Origin::user(), scene::RegionKind::unchecked(std::string(kind)), std::nullopt}));
    EXPECT_TRUE(edit.write_stamped<scene::kinds::Geometry>(
        id, scene::Geometry{scene::Origin::user(), scene::Geometry::rectangle(x, y, w, h).polygon}));
    return id;
  }
  static EntityId text(scene::SceneEdit& edit, const EntityId& group, const EntityId& page, std::string words,
                       std::optional<scene::Typography> typography, std::optional<EntityId> read_from = std::nullopt) {
    // Each text is two entities: a line under the page holding the text content, which may point
    // back to the region it was recognised from, and a paragraph layout under the group holding
    // the English translation. The Presents relation links the second to the first, and the
    // group's child is what is returned.
    const EntityId line = child(edit, page);
    EXPECT_TRUE(edit.write_stamped<scene::kinds::TextContent>(line, scene::TextContent{scene::Origin::user()}));
    if (read_from) {
      EXPECT_TRUE(edit.create_relation(scene::relation_kinds::kRecognizedFrom, line, *read_from));
    }
    const EntityId id = child(edit, group);
    EXPECT_TRUE(edit.write_stamped<scene::kinds::TextLayout>(
        id, scene::TextLayout{scene::Origin::user(), scene::TextLayoutKind::Paragraph, std::nullopt}));
    scene::TextRecord translation;
    translation.text = std::move(words);
    translation.language = scene::LanguageTag{"en"};
    EXPECT_TRUE(edit.write_stamped<scene::kinds::TextTranslation>(id, translation));
    if (typography) {
      EXPECT_TRUE(edit.write_stamped<scene::kinds::Typography>(id, *typography));
    }
    EXPECT_TRUE(edit.create_relation(scene::relation_kinds::kPresents, id, line));
    return id;
  }

  void letter() {
    open_project(0);
    add({page_image("001.png", 320, 200, 40)});
    page = pages()[0];
    cleanup = add_cleanup(page, 320, 200);
    edit_project([&](scene::SceneEdit& edit) {
      // The group is marked as the "en" edition's text group, both as a group and with a TextGroup
      // component. The relations below then tie each text to its bubble or region.
      const EntityId group = child(edit, page);
      ASSERT_TRUE(edit.set_group(group, scene::Group{scene::Origin::user(), "en"}));
      auto built = scene::build<scene::kinds::TextGroup>(scene::TextGroup{scene::LanguageTag{"en"}}, edit.references());
      ASSERT_TRUE(built);
      ASSERT_TRUE(edit.put_component(scene::ComponentOwner::of(group), scene::keys::key(scene::keys::kTextGroup),
                                     std::move(built).value()));
      edit.touch(group);
      const EntityId bubble = region(edit, page, scene::region_kinds::kBubble, 20, 20, 170, 80);
      const EntityId source = region(edit, page, scene::region_kinds::kText, 40, 35, 120, 50);
      bubbled = text(edit, group, page, "HELLO THERE", std::nullopt, source);
      // The bubbled text flows inside the bubble and names no fitting region; the other three are
      // fitted to regions of their own.
      ASSERT_TRUE(edit.create_relation(scene::relation_kinds::kFlowsIn, bubbled, bubble));
      scene::Typography red;
      red.size = 18;
      // With auto-fit off the size stays at 18, which the reader later finds in the engine data.
      // The colour (200, 30, 40) gives the fill checked at the end.
      red.auto_fit = false;
      red.color = scene::Color{200, 30, 40, 255};
      red.alignment = scene::TextAlignment::End;
      fitted = text(edit, group, page, "BANG", red);
      ASSERT_TRUE(edit.create_relation(scene::relation_kinds::kFitsTo, fitted,
                                       region(edit, page, scene::region_kinds::kText, 205.5, 110.25, 100, 70)));
      // Only whitespace: a space, a tab and an ideographic space.
      blank = text(edit, group, page, " \t\u3000", std::nullopt);
      ASSERT_TRUE(edit.create_relation(scene::relation_kinds::kFitsTo, blank,
                                       region(edit, page, scene::region_kinds::kText, 120, 130, 60, 40)));
      scene::Typography down;
      down.writing_mode = scene::WritingMode::Vertical;
      vertical = text(edit, group, page, "GO", down);
      ASSERT_TRUE(edit.create_relation(scene::relation_kinds::kFitsTo, vertical,
                                       region(edit, page, scene::region_kinds::kText, 10, 105, 50, 90)));
    });
  }
};

TEST_F(LetteredExport, PsdTypeLayersCarryTheLetteringAndEachLayerHoldsOnlyItsOwnBounds) {
  letter();
  const fs::path psd = out / "lettered.psd";
  dialogs->push(std::vector<fs::path>{psd});
  EXPECT_EQ(saved(exp("psd", std::vector<EntityId>{page})), psd.string());
  expect_progress(1, "lettered.psd");

  // The same page drawn as the export drew it: the whole of it, and each layer alone.
  const std::shared_ptr<output::PageRenderer> renderer = page_renderer(*canvas);  // outlives its render
  // The page is rendered again from the current snapshot in the "en" language and rasterized
  // whole. That gives the merged image the PSD must match.
  auto drawing = renderer->render(snapshot(), page, "en");
  auto drawn = rt.block_on(std::move(drawing));
  ASSERT_TRUE(drawn) << drawn.error().to_string();
  const output::RenderedPage& p = **drawn;
  auto whole = p.rasterize();
  ASSERT_TRUE(whole) << whole.error().error.to_string();
  write_raw(dir.path() / "merged.rgba", *whole);

  json expect = {{"layers", json::array()}, {"merged", (dir.path() / "merged.rgba").string()}};
  auto expect_layer = [&](const std::string& file, const codec::Rgba8& raster) {
    write_raw(dir.path() / file, raster);
    expect["layers"].push_back({{"raw", (dir.path() / file).string()}, {"width", raster.width()}, {"height", raster.height()}});
  };
  expect_layer("source.rgba", codec::to_rgba8(codec::DecodedImage(picture(320, 200, 40))));
  std::map<EntityId, output::LayerRaster> alone;
  std::vector<std::string> fonts;
  std::vector<const output::TextVisual*> texts;
  for (const output::RenderedLayer& l : p.layers()) {
    // The page's own layer and the blank text are skipped. Every other layer must rasterize to a
    // present raster, whose pixels become that layer's expected contents.
    if (l.entity == page || l.entity == blank) continue;
    auto raster = p.rasterize_layer(l.entity);
    ASSERT_TRUE(raster) << raster.error().error.to_string();
    ASSERT_TRUE(*raster);
    const std::string file = l.entity.to_string() + ".rgba";
    expect_layer(file, (*raster)->image);
    if (const auto* t = std::get_if<output::TextVisual>(&l.visual)) {
      texts.push_back(t);
      // Fonts are collected in first-seen order across all texts. A text's font_index is the
      // position of its first family in that shared list.
      for (const std::string& f : t->families)
        if (std::find(fonts.begin(), fonts.end(), f) == fonts.end()) fonts.push_back(f);
    }
    // Each layer's raster is kept with its offset, so the boxes can be compared with the PSD's
    // later.
    alone.emplace(l.entity, std::move(raster).value().value());
  }
  ASSERT_EQ(texts.size(), 3u) << "the three texts that are not blank";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const output::TextVisual& t = *texts[i];
    const auto at = std::find(fonts.begin(), fonts.end(), t.families.front()) - fonts.begin();
    // Indices 2 and up assume the layers list gives the cleanup first, after the picture added
    // before the loop, and then the three texts. Box sizes are clamped to at least 1.
    expect["layers"][2 + i]["engine"] = {{"text", t.text},
                                         {"fonts", fonts},
                                         {"font_index", at},
                                         {"font_size", t.font_size},
                                         {"box_width", std::max(t.width, 1.0f)},
                                         {"box_height", std::max(t.height, 1.0f)},
                                         {"color", t.color},
                                         {"orientation", t.vertical ? 1 : 0},
                                         {"alignment", t.alignment}};
  }
  std::ofstream(dir.path() / "expect.json") << expect.dump();
  int status = 0;
  const std::string report = psd_check_read(psd, dir.path() / "expect.json", &status);
  ASSERT_EQ(status, 0) << report;
  const json r = json::parse(report);
  EXPECT_EQ(r["merged"], "equal") << "the page flattened on white";
  EXPECT_EQ(r["width"], 320);
  EXPECT_EQ(r["height"], 200);
  // Five layers: picture, cleanup and three type layers. The blank text produces none and is not
  // counted.
  ASSERT_EQ(r["layers"].size(), 5u);

  // Bottom to top: the picture (hidden under the cleanup), the cleanup, then the three texts in the
  // order the page draws them.
  const std::vector<std::pair<std::string, bool>> names = {
      {"Original Image", false}, {"Cleanup", true}, {"TL 001 " + bubbled.to_string(), true},
      {"TL 002 " + fitted.to_string(), true}, {"TL 003 " + vertical.to_string(), true}};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const json& l = r["layers"][i];
    SCOPED_TRACE(names[i].first);
    EXPECT_EQ(l["name"], names[i].first);
    EXPECT_EQ(l["visible"], names[i].second);
    // Layer ids are assigned 1 to 5 from the bottom up.
    EXPECT_EQ(l["id"], i + 1);
    EXPECT_EQ(l["pixels"], "equal") << "the layer's own pixels as the rasterizer drew them";
    EXPECT_EQ(l["kind"], i < 2 ? "pixel" : "type");
  }
  EXPECT_EQ(r["layers"][0]["box"], json::array({0, 0, 320, 200}));
  EXPECT_EQ(r["layers"][1]["box"], json::array({0, 0, 320, 200}));

  // Each text layer holds its own whole-pixel bounds, not the page.
  const EntityId ids[] = {bubbled, fitted, vertical};
  for (std::size_t i = 0; i < 3; ++i) {
    const json& l = r["layers"][2 + i];
    const output::TextVisual& t = *texts[i];
    const output::LayerRaster& a = alone.at(ids[i]);
    SCOPED_TRACE(l["name"].get<std::string>());
    // The crop of the lettering's drawn bounds, which lie within its box.
    ASSERT_EQ(l["box"].size(), 4u);
    // The box lies within the text box rounded outward to whole pixels and equals the rasterized
    // layer's own offset and size.
    EXPECT_GE(l["box"][0].get<double>(), std::floor(t.x));
    EXPECT_GE(l["box"][1].get<double>(), std::floor(t.y));
    EXPECT_LE(l["box"][2].get<double>(), std::ceil(t.x + t.width));
    EXPECT_LE(l["box"][3].get<double>(), std::ceil(t.y + t.height));
    EXPECT_EQ(l["box"], json::array({a.left, a.top, a.left + static_cast<std::int32_t>(a.image.width()),
                                     a.top + static_cast<std::int32_t>(a.image.height())}));
    // A text layer must cover less than a quarter of the page, 16000 of its 64000 pixels, so it
    // cannot be a page-sized layer.
    EXPECT_LT(a.image.width() * a.image.height(), 320u * 200 / 4);
    EXPECT_EQ(l["engine"], "equal");
    EXPECT_EQ(l["text_index"], i + 1);
    EXPECT_EQ(l["fonts"], fonts);
    EXPECT_EQ(l["font"], t.families.front());
    EXPECT_FLOAT_EQ(l["font_size"].get<float>(), t.font_size);
  }
  // What the reader set, read back from the engine data.
  EXPECT_EQ(r["layers"][2]["text"], "HELLO THERE");
  EXPECT_EQ(r["layers"][3]["text"], "BANG");
  EXPECT_EQ(r["layers"][4]["text"], "GO");
  EXPECT_FLOAT_EQ(r["layers"][3]["font_size"].get<float>(), 18.0f);
  // The first text names no colour, and it reads back as opaque black.
  const json black = json::array({1.0, 0.0, 0.0, 0.0});
  EXPECT_EQ(r["layers"][2]["fill"], black);
  const json red = r["layers"][3]["fill"];
  ASSERT_EQ(red.size(), 4u);
  // Alpha, red, green, blue over 255, written with five decimals.
  EXPECT_DOUBLE_EQ(red[0].get<double>(), 1.0);
  // 200/255 = 0.784313..., which rounds to 0.78431; likewise 30/255 gives 0.11765 and 40/255 gives
  // 0.15686.
  EXPECT_DOUBLE_EQ(red[1].get<double>(), 0.78431);
  EXPECT_DOUBLE_EQ(red[2].get<double>(), 0.11765);
  EXPECT_DOUBLE_EQ(red[3].get<double>(), 0.15686);
  // End alignment on the fixed-size text reads back as justification 1.
  EXPECT_EQ(r["layers"][3]["justification"], 1) << "right";
  EXPECT_EQ(r["layers"][2]["justification"], 2) << "centred in its bubble";
  // The text with vertical writing mode reads back with direction 2 and a Vrtc orientation; the
  // bubbled one with 0 and Hrzn.
  EXPECT_EQ(r["layers"][4]["writing_direction"], 2);
  EXPECT_THAT(r["layers"][4]["orientation"].get<std::string>(), HasSubstr("Vrtc"));
  EXPECT_EQ(r["layers"][2]["writing_direction"], 0);
  EXPECT_THAT(r["layers"][2]["orientation"].get<std::string>(), HasSubstr("Hrzn"));
  // The fixed-size box at a fractional place keeps its exact bounds in the type description.
  EXPECT_EQ(r["layers"][3]["transform"][4], 205.5);
  EXPECT_EQ(r["layers"][3]["transform"][5], 110.25);
}

TEST_F(Export, TwoHundredPagesGiveTwoHundredAndThreeRecordsInEveryFormat) {
  open_project(0);
  std::vector<session::DecodedImage> images;
  // The seed is the page index cast to 8 bits, so colours repeat after 256; only counts and names
  // are checked here.
  for (int i = 0; i < 200; ++i) images.push_back(page_image("p" + std::to_string(i) + ".png", 6, 4, static_cast<std::uint8_t>(i)));
  add(std::move(images));
  for (std::string format : {"png", "psd", "cbz", "pdf"}) {
    SCOPED_TRACE(format);
    hub->clear();
    // PNG and PSD write into a subfolder named after the format, while CBZ and PDF write one file
    // each. Every format therefore has a target the process-wide written-files record has not seen
    // yet.
    const bool folder = format == "png" || format == "psd";
    const fs::path target = folder ? out / format : out / ("all." + format);
    if (folder) fs::create_directories(target);
    dialogs->push(std::vector<fs::path>{target});
    // weakly_canonical is used because the file target does not exist yet; after the export,
    // canonical can require it to exist.
    EXPECT_FALSE(shell::WrittenFiles::process().contains(fs::weakly_canonical(target)));
    EXPECT_EQ(saved(exp(format)), target.string());
    // 203 records: two opening ones, one per page, and the closing writing record.
    expect_progress(200, target.filename().string());
    // What was written may be shown to the reader, wherever it lies; the folder it lies in may not.
    EXPECT_TRUE(shell::WrittenFiles::process().contains(fs::canonical(target)));
    EXPECT_FALSE(shell::WrittenFiles::process().contains(fs::canonical(out)));
    if (folder) {
      EXPECT_EQ(listing(target).size(), 200u);
      // The four-digit prefix makes name order follow page order, so "0001_p0" comes first.
      EXPECT_EQ(listing(target).front(), "0001_p0." + format);
    }
  }
}

// ---- webtoon formats

struct WebtoonExport : Export {
  // Pages of the given widths and heights, recorded as cut from slices of these heights.
  void webtoon(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sizes,
               const std::vector<std::pair<std::string, std::uint32_t>>& slices, std::uint32_t width) {
    open_project(0);
    std::vector<session::DecodedImage> images;
    std::uint8_t seed = 20;
    for (const auto& [w, h] : sizes) {
      // Seeds count up from 20, so page k's blue channel is 20 + k. The tests read page boundaries
      // from that.
      images.push_back(page_image("w" + std::to_string(seed) + ".png", w, h, seed));
      ++seed;
    }
    add(std::move(images));
    scene::Webtoon record;
    // The recorded cut: the strip width, each page's height, and each slice's name and height. The
    // slice heights must add up to the page heights for the slices format to accept all pages.
    record.width = width;
    for (const auto& [w, h] : sizes) record.page_heights.push_back(h);
    for (const auto& [n, h] : slices) record.slices.push_back(scene::WebtoonSlice{n, h});
    edit_project([&](scene::SceneEdit& edit) { ASSERT_TRUE(scene::app::write_project_webtoon(edit, record)); });
  }
  codec::Rgba8 read_png(const fs::path& p) {
    auto decoded = codec::decode(test::read_all(p));
    EXPECT_TRUE(decoded) << p;
    // On a decode failure an empty image is returned, so the size ASSERTs that follow fail instead
    // of reading out of bounds.
    return decoded ? codec::to_rgba8(*decoded) : codec::Rgba8();
  }
};

TEST_F(WebtoonExport, TheTallImageCentresNarrowPagesAndSlicesComeBackUnderTheirNames) {
  // The strip is as wide as the record (10) and 6 + 5 + 9 = 20 rows tall. The 7-pixel page leaves
  // 3 spare columns: 1 to its left and 2 to its right.
  webtoon({{10, 6}, {7, 5}, {10, 9}}, {{"ep1.jpg", 8}, {"ep1.webp", 12}}, 10);
  const fs::path tall = out / "strip.png";
  dialogs->push(std::vector<fs::path>{tall});
  EXPECT_EQ(saved(exp("long_image")), tall.string());
  // The long image gets a save dialog named from the project and edition, as CBZ and PDF do.
  EXPECT_EQ(dialogs->save_requests().back(), (shell::SaveRequest{"PNG image", "png", "P · English.png"}));
  expect_progress(3, "strip.png");
  EXPECT_THAT(png_chunks(tall), ElementsAre("IHDR", "IDAT", "IEND"));
  const codec::Rgba8 strip = read_png(tall);
  ASSERT_EQ(strip.width(), 10u);
  ASSERT_EQ(strip.height(), 20u);
  // Row 6 is the narrow page's first: one white pixel left, two right.
  EXPECT_EQ(strip.at(0, 6, 0), 255);
  EXPECT_EQ(strip.at(0, 6, 2), 255);
  // Columns 1 to 7 carry page 2's blue of 21; columns 0, 8 and 9 are padding.
  EXPECT_EQ(strip.at(1, 6, 2), 21) << "the page's own blue";
  EXPECT_EQ(strip.at(7, 6, 2), 21);
  EXPECT_EQ(strip.at(8, 6, 2), 255);
  // The padding has full alpha, so the strip has no transparent margin.
  EXPECT_EQ(strip.at(9, 6, 3), 255);

  // Any subset makes a tall image; a cancel sends nothing.
  const std::vector<EntityId> all = pages();
  hub->clear();
  // Nothing is queued, so a one-page subset reaches the dialog, gets cancelled, and returns "null"
  // rather than a refusal.
  EXPECT_EQ(exp("long_image", std::vector<EntityId>{all[2]}).text, "null");
  EXPECT_TRUE(progress().empty());
}

TEST_F(WebtoonExport, SlicesAreCutFromTheStripAndWrittenUnderTheirOwnNames) {
  // Page heights of 6 + 5 + 9 match the slices of 8 + 12, so the whole project fits the cut.
  webtoon({{10, 6}, {10, 5}, {10, 9}}, {{"ep1.jpg", 8}, {"ep1.webp", 12}}, 10);
  const std::vector<EntityId> all = pages();
  // A subset no longer fits the recorded cut: refused before a dialog.
  EXPECT_EQ(exp("slices", std::vector<EntityId>{all[0], all[1]}).text,
            "the pages changed: they cannot go back into the slices");
  EXPECT_TRUE(dialogs->requests().empty());

  // ep1.png holds rows 0-7 (over two pages), the second slice "ep1 (2).png" the next twelve.
  const fs::path folder = out / "slices";
  fs::create_directories(folder);
  dialogs->push(std::vector<fs::path>{folder});
  EXPECT_EQ(saved(exp("slices")), folder.string());
  // The chosen folder itself enters the written-files record here.
  EXPECT_TRUE(shell::WrittenFiles::process().contains(fs::canonical(folder)));
  expect_progress(3, "slices");
  // Slice names keep their stems with the extension changed to .png. The second "ep1" becomes "ep1
  // (2)" instead of overwriting the first.
  EXPECT_EQ(listing(folder), (std::vector<std::string>{"ep1 (2).png", "ep1.png"}));
  const codec::Rgba8 first = read_png(folder / "ep1.png");
  const codec::Rgba8 second = read_png(folder / "ep1 (2).png");
  ASSERT_EQ(first.height(), 8u);
  ASSERT_EQ(second.height(), 12u);
  // Slice 1 holds strip rows 0 to 7: page 0's rows 0 to 5 (blue 20), then page 1's first two rows
  // (blue 21).
  EXPECT_EQ(first.at(0, 5, 2), 20) << "the first page's last row";
  EXPECT_EQ(first.at(0, 6, 2), 21) << "the second page's first row";
  // Slice 2 starts at strip row 8. Page 1's last three rows fill its rows 0 to 2, and page 2 (blue
  // 22) starts at its row 3.
  EXPECT_EQ(second.at(0, 2, 2), 21);
  EXPECT_EQ(second.at(0, 3, 2), 22);
  EXPECT_THAT(png_chunks(folder / "ep1.png"), ElementsAre("IHDR", "IDAT", "IEND"));
}

// A page whose stored picture is damaged, in two ways: its pixels cut off (the header still gives its
// size, so the page renders and fails when drawn) and its signature gone (it fails as it renders). Every
// format ends with the renderer's error, writes no file and no temporary, and leaves the old file as it
// was; the webtoon formats have written the first page's rows by then.
TEST_F(WebtoonExport, ADamagedPictureEndsEveryFormatWithTheRenderersErrorAndLeavesTheOldFiles) {
  struct Damage {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> apply;
  };
  const std::vector<Damage> damages = {
      {"pixels cut", [](std::vector<std::uint8_t>& b) { b.resize(b.size() / 2); }},
      {"signature gone", [](std::vector<std::uint8_t>& b) { std::fill(b.begin(), b.begin() + 8, std::uint8_t{0}); }},
  };
  open_project(0);
  std::vector<session::DecodedImage> images = {page_image("1.png", 20, 20, 1)};
  std::vector<std::string> blobs;
  for (const Damage& damage : damages) {
    auto damaged = page_image(std::to_string(images.size() + 1) + ".png", 20, 20, 2);
    std::vector<std::uint8_t> bytes(damaged.bytes.data(), damaged.bytes.data() + damaged.bytes.size());
    damage.apply(bytes);
    // The blob id is the digest of the damaged bytes, which is the id the renderer's error message
    // names.
    blobs.push_back(record::BlobId::digest_of(bytes).to_string());
    damaged.bytes = Bytes::from_vector(std::move(bytes));
    images.push_back(std::move(damaged));
  }
  add(std::move(images));
  const std::vector<EntityId> all = pages();
  scene::Webtoon record;
  record.width = 20;
  record.page_heights = {20, 20};
  // Both 20-row pages fill the two 20-row slices, so the slices format accepts the pair and the
  // failure comes from decoding.
  record.slices = {scene::WebtoonSlice{"s1.jpg", 20}, scene::WebtoonSlice{"s2.jpg", 20}};
  edit_project([&](scene::SceneEdit& edit) { ASSERT_TRUE(scene::app::write_project_webtoon(edit, record)); });

  for (std::size_t d = 0; d < damages.size(); ++d) {
    SCOPED_TRACE(damages[d].name);
    // The intact page comes first, so the damaged one is reached only after the first page has
    // been drawn.
    const std::vector<EntityId> chosen = {all[0], all[d + 1]};
    for (std::string format : {"cbz", "pdf", "png", "psd", "long_image", "slices"}) {
      SCOPED_TRACE(format);
      hub->clear();
      const bool folder = format == "png" || format == "psd" || format == "slices";
      // Folder formats target out itself, and single-file ones target "old.<ext>" inside it, with
      // the long image using png.
      const fs::path target = folder ? out : out / ("old." + (format == "long_image" ? std::string("png") : format));
      // The old file is the one the export would overwrite: the first slice's .png name, the first
      // page's numbered file, or the target itself.
      const fs::path old_file = format == "slices" ? out / "s1.png" : folder ? out / ("0001_1." + format) : target;
      test::write_all(old_file, {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'});
      const std::string before = b3sum(old_file);
      // The listing is taken after the old file is written, so it includes it along with files
      // from earlier iterations.
      const auto files_before = listing(out);
      dialogs->push(std::vector<fs::path>{target});
      const auto reply = exp(format, chosen);
      ASSERT_EQ(reply.kind, shell::IpcReply::Kind::Error) << reply.text;
      // The reply must begin with the decode error for this damage's own blob, not some other
      // failure.
      EXPECT_THAT(reply.text, StartsWith("failed to decode image blob " + blobs[d]));
      EXPECT_EQ(b3sum(old_file), before);
      EXPECT_EQ(listing(out), files_before) << "no new file, no temporary";
      // Page records may have been sent, but no record may report the writing stage.
      for (const json& r : progress()) EXPECT_EQ(r["writing"], false) << "nothing was written";
    }
  }
}

// ---- a kill while the archive is written

// The child: exports the project named by the environment to the archive named there, over and over,
// telling the parent when the first one is done.
TEST_F(Export, ChildWritesTheArchiveUntilKilled) {
  // Runs only when launched by the kill test, which sets the child-test variable and filter.
  // Otherwise it is skipped.
  if (!test::in_child_test("Export.ChildWritesTheArchiveUntilKilled")) GTEST_SKIP() << "run by the kill test";
  const fs::path library = std::getenv("LURAFE_EXPORT_LIBRARY");
  const fs::path target = std::getenv("LURAFE_EXPORT_TARGET");
  // The project "K" is opened from the library the parent created, then installed into the
  // current-project slot under its lock, just as an opened project would be.
  auto opened = rt.block_on(project::open_session(library, "K"));
  ASSERT_TRUE(opened) << opened.error().to_string();
  auto install = [](CurrentProject* current, OpenProject p) -> runtime::Task<void> {
    auto guard = co_await current->slot.lock();
    guard->emplace(std::move(p));
  };
  rt.block_on(install(&app.state<CurrentProject>(), std::move(opened).value()));
  // The loop has no exit: the child keeps overwriting the same archive until it is killed. A
  // failed export ends the child through the ASSERT instead.
  for (int i = 0;; ++i) {
    dialogs->push(std::vector<fs::path>{target});
    ASSERT_EQ(exp("cbz").kind, shell::IpcReply::Kind::Json);
    // The marker is written after the first export has returned, so the archive at the target is
    // then a complete new one.
    if (i == 0) std::ofstream(target.string() + ".ready") << "1";
  }
}

TEST_F(Export, AKillWhileTheArchiveIsWrittenLeavesTheOldFileOrTheWholeNewOne) {
  {
    // A project "K" of six 400x300 pages is built in the test's directory. The slot is reset
    // before the rounds start, so the parent holds no open project while the child exports it.
    auto created = rt.block_on(project::create_session(dir.path(), "K"));
    ASSERT_TRUE(created);
    auto install = [](CurrentProject* current, OpenProject p) -> runtime::Task<void> {
      auto guard = co_await current->slot.lock();
      guard->emplace(std::move(p));
    };
    rt.block_on(install(&app.state<CurrentProject>(), std::move(created).value()));
    std::vector<session::DecodedImage> images;
    for (int i = 0; i < 6; ++i) images.push_back(page_image(std::to_string(i) + ".png", 400, 300, static_cast<std::uint8_t>(i * 40)));
    add(std::move(images));
    auto close = [](CurrentProject* current) -> runtime::Task<void> {
      auto guard = co_await current->slot.lock();
      guard->reset();
    };
    rt.block_on(close(&app.state<CurrentProject>()));
  }
  const fs::path folder = dir.path() / "kill";
  fs::create_directories(folder);
  const fs::path target = folder / "K.cbz";
  std::mt19937 rng(11);
  // Counts whether each round's target held the old bytes or a new archive after the kill.
  int old_seen = 0, new_seen = 0;
  for (int round = 0; round < 10; ++round) {
    // Each round's old file has its own length and fill byte, so a leftover from an earlier round
    // cannot pass as this round's old file.
    const std::vector<std::uint8_t> old_bytes(1000 + round, static_cast<std::uint8_t>('a' + round));
    test::write_all(target, old_bytes);
    // Removed so a late round waits for this round's child, not for the previous round's marker.
    fs::remove(target.string() + ".ready");
    // Everything the child needs is made before the fork: the child only execs.
    std::vector<std::string> env_text;
    // A copy of the parent's environment plus the three variables the child reads. The strings
    // stay owned by env_text, so envp's pointers remain valid through execve.
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(test::kChildTestVariable) + "=Export.ChildWritesTheArchiveUntilKilled");
    env_text.push_back("LURAFE_EXPORT_LIBRARY=" + dir.path().string());
    env_text.push_back("LURAFE_EXPORT_TARGET=" + target.string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The filter makes the child binary run only the child test.
    const char* argv[] = {"child", "--gtest_filter=Export.ChildWritesTheArchiveUntilKilled", nullptr};
    // The child's stdout and stderr go to /dev/null through dup2. Close-on-exec drops the original
    // descriptor at exec, while the duplicates stay open.
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      ::execve("/proc/self/exe", const_cast<char* const*>(argv), envp.data());
      ::_exit(121);
    }
    ::close(quiet);
    // Some rounds are killed before the first archive is complete, the others in a later one.
    const bool early = round % 2 == 0;
    const auto start = std::chrono::steady_clock::now();
    // Late rounds wait up to 30 seconds for the first archive, then kill 0 to 39 ms into a later
    // write. Early rounds kill after 150 to 449 ms whether the first archive is done or not.
    while (!early && !fs::exists(target.string() + ".ready") && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The generator is seeded with a constant, so the delays repeat from run to run.
    std::this_thread::sleep_for(std::chrono::milliseconds(early ? 150 + rng() % 300 : rng() % 40));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto bytes = test::read_all(target);
    // Anything other than the old bytes must be a whole archive that unzip tests without error.
    if (bytes == old_bytes) {
      ++old_seen;
    } else {
      ++new_seen;
      int rc = 0;
      const std::string tested = test::run("unzip -t '" + target.string() + "'", &rc);
      EXPECT_EQ(rc, 0) << "round " << round << ": " << tested;
      EXPECT_THAT(tested, HasSubstr("No errors detected"));
    }
    std::vector<std::string> left = listing(folder);
    // The ready marker is the only other file allowed, so anything else left in the folder fails
    // the round.
    std::erase(left, "K.cbz.ready");
    EXPECT_EQ(left, std::vector<std::string>{"K.cbz"}) << "round " << round << ": no temporary left behind";
  }
  // Some rounds must have replaced the file, or the test would only show that the old file
  // survives. The count of old files is recorded as a test property.
  EXPECT_GT(new_seen, 0) << "some kills came after an archive was published";
  RecordProperty("old", old_seen);
}

}  // namespace
}  // namespace lurafe::app::commands
