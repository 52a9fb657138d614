// The compiled-in interface against the built files it was made from (ui/dist).
#include "app/assets.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/ipc.h"
#include "shell/server.h"
#include "shell/test_http.h"

namespace lurafe::app {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every built file by its asset path ("/index.html").
std::map<std::string, std::string> dist_files() {
  const fs::path dist = fs::path(LURAFE_SOURCE_DIR) / "ui" / "dist";
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) files["/" + fs::relative(e.path(), dist).generic_string()] = read_file(e.path());
  return files;
}

TEST(EmbeddedAssets, TableOfFixedEntriesWithAnExactIndex) {
  const shell::StoredAssets stored = embedded_assets();
  const auto files = dist_files();
  ASSERT_EQ(stored.entries.size(), files.size());
  // The displacement array holds two words for each bucket of the index.
  EXPECT_EQ(stored.displacements.size(), 2 * shell::asset_index::bucket_count(files.size()));
  // The entry words, read as raw little-endian 64-bit values, are the path and the stream.
  for (const auto& e : stored.entries) {
    // Reads each entry's bytes as four 64-bit words and requires them to be its path pointer, path
    // length, stream pointer and stream length in that order. The generated table is written in
    // this form.
    std::uint64_t words[4];
    std::memcpy(words, &e, sizeof words);
    EXPECT_EQ(words[0], reinterpret_cast<std::uintptr_t>(e.path().data()));
    EXPECT_EQ(words[1], e.path().size());
    EXPECT_EQ(words[2], reinterpret_cast<std::uintptr_t>(e.stored().data()));
    EXPECT_EQ(words[3], e.stored().size());
  }
  shell::AssetTable table(stored);
  std::map<std::string, const std::uint8_t*> stream_of_content;
  std::map<const std::uint8_t*, std::string> content_of_stream;
  for (const auto& [path, bytes] : files) {
    const shell::EmbeddedAsset* a = table.find(path);
    ASSERT_NE(a, nullptr) << path;
    EXPECT_EQ(a->path, path);
    EXPECT_TRUE(a->brotli) << path;
    // A stored stream may be at most 63 bytes larger than its file.
    EXPECT_LT(a->data.size(), bytes.size() + 64) << path;
    ASSERT_FALSE(a->data.empty()) << path;
    if (!bytes.empty()) {
      // By the window-bit rule stated in the embed-tool test, low nibble 0x0b is a set first bit
      // followed by n = 5, a window of 22 bits.
      EXPECT_EQ(a->data[0] & 0x0f, 0x0b) << path << ": not a window of 22 bits";
    }
    // Identical files share one stored stream, and only they do.
    auto [it, fresh] = stream_of_content.emplace(bytes, a->data.data());
    EXPECT_EQ(it->second, a->data.data()) << path;
    auto [back, new_stream] = content_of_stream.emplace(a->data.data(), bytes);
    EXPECT_TRUE(back->second == bytes) << path;
    EXPECT_EQ(fresh, new_stream) << path;
  }
  // find matches exact paths only: no empty or root path, no missing leading slash, no case
  // folding, no trailing slash and no folder prefix.
  for (auto miss : {"", "/", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/static", "/icon.png.bak"})
    EXPECT_EQ(table.find(miss), nullptr) << miss;
}

TEST(EmbeddedAssets, PageDocumentAndServingRules) {
  shell::AssetTable table(embedded_assets());
  ASSERT_GT(table.size(), 2u);
  const auto* index = table.find("/index.html");
  ASSERT_NE(index, nullptr);
  auto body = table.body(*index);
  ASSERT_TRUE(body.has_value()) << body.error().to_string();
  std::string_view html = body->text();
  EXPECT_NE(html.find("<title>Lurafe</title>"), std::string_view::npos);
  EXPECT_NE(html.find("lurafe.theme"), std::string_view::npos);
  EXPECT_NE(html.find("<html lang=\"en-US\""), std::string_view::npos);
  EXPECT_NE(html.find("class=\"antialiased\""), std::string_view::npos);
  // resolve_asset falls back to the page document for the root, for unknown routes and even for a
  // missing static file.
  for (auto path : {"/", "/index.html", "/some/route", "/static/missing.js"})
    EXPECT_EQ(shell::resolve_asset(table, path), index) << path;
  const auto* icon = shell::resolve_asset(table, "/icon.png");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(shell::content_type_for(icon->path), "image/png");
  bool has_script = false;
  for (const auto& a : table.assets()) {
    EXPECT_TRUE(a.path.starts_with("/"));
    EXPECT_FALSE(a.path.ends_with("/"));
    if (a.path.ends_with(".js")) {
      has_script = true;
      EXPECT_TRUE(shell::content_type_for(a.path).starts_with("text/javascript"));
    }
  }
  EXPECT_TRUE(has_script);
  // The content type comes from the name alone, so a path missing from the table still gets one.
  EXPECT_EQ(shell::content_type_for("/static/canvas-1234.wasm"), "application/wasm");
}

// The not-found document is one stream under two names; the page documents preload three of the
// interface's faces, each a file of the table.
TEST(EmbeddedAssets, NotFoundDocumentAndFacePreloads) {
  shell::AssetTable table(embedded_assets());
  const auto* not_found = table.find("/404.html");
  const auto* other = table.find("/_not-found.html");
  ASSERT_NE(not_found, nullptr);
  ASSERT_NE(other, nullptr);
  // Equal data pointers show one stored stream under both names.
  EXPECT_EQ(not_found->data.data(), other->data.data());
  // Without an extension, "/404" and "/_not-found" resolve to the matching .html entries, not to
  // the page document.
  EXPECT_EQ(shell::resolve_asset(table, "/404"), not_found);
  EXPECT_EQ(shell::resolve_asset(table, "/_not-found"), other);
  auto body = table.body(*not_found);
  ASSERT_TRUE(body.has_value()) << body.error().to_string();
  std::string nf(body->text());
  EXPECT_NE(nf.find("<title>404: This page could not be found.</title>"), std::string::npos);
  EXPECT_NE(nf.find("<h1>404</h1>"), std::string::npos);
  EXPECT_NE(nf.find("This page could not be found.</p>"), std::string::npos);

  auto index_body = table.body(*table.find("/index.html"));
  ASSERT_TRUE(index_body.has_value());
  // Both documents must carry the same font classes and the same three preloads, in the same
  // order.
  for (const std::string& html : {std::string(index_body->text()), nf}) {
    EXPECT_NE(html.find("class=\"font-noto-sans-cjk font-archivo font-lettering\""), std::string::npos);
    std::vector<std::string> preloads;
    for (std::size_t at = html.find("<link rel=\"preload\""); at != std::string::npos;
         at = html.find("<link rel=\"preload\"", at + 1)) {
      // Each link runs from its start to the next '>'; the href value lies between the quotes, and
      // +6 skips the text href=".
      const std::string link = html.substr(at, html.find('>', at) - at);
      EXPECT_NE(link.find("as=\"font\""), std::string::npos) << link;
      EXPECT_NE(link.find("crossorigin=\"anonymous\""), std::string::npos) << link;
      const auto href = link.find("href=\"") + 6;
      preloads.push_back(link.substr(href, link.find('"', href) - href));
    }
    ASSERT_EQ(preloads.size(), 3u);
    for (const auto& path : preloads) {
      const auto* face = table.find(path);
      ASSERT_NE(face, nullptr) << path;
      EXPECT_TRUE(shell::content_type_for(path).starts_with("font/")) << path;
    }
    EXPECT_NE(preloads[0].find("archivo"), std::string::npos);
    EXPECT_NE(preloads[1].find("PlaypenSans"), std::string::npos);
    EXPECT_NE(preloads[2].find("noto-sans-jp"), std::string::npos);
    // The preloads come before the style sheets, so the faces are asked for first.
    EXPECT_LT(html.find("rel=\"preload\""), html.find("rel=\"stylesheet\""));
  }
}

// `brotli -d` over a served body.
std::string brotli_cli_decode(const std::string& stream) {
  // The folder is named by the process id so that parallel test processes do not collide; it is
  // removed afterwards.
  const fs::path dir = fs::temp_directory_path() / fmt::format("lurafe-embedded-{}", ::getpid());
  fs::create_directories(dir);
  std::ofstream(dir / "in.br", std::ios::binary).write(stream.data(), static_cast<std::streamsize>(stream.size()));
  const std::string cmd = fmt::format("brotli -d -f -o '{}' '{}'", (dir / "out").string(), (dir / "in.br").string());
  std::string out = "(brotli -d failed)";
  // When brotli fails, the returned marker text makes the byte comparison fail.
  if (std::system(cmd.c_str()) == 0) out = read_file(dir / "out");
  fs::remove_all(dir);
  return out;
}

// Each file is fetched twice with a valid session cookie: without Accept-Encoding the body must be
// the raw file, and with br accepted it must be the stored stream, which must decode back to the
// file.
TEST(EmbeddedAssets, EveryServedFileIsItsSourceByteForByte) {
  shell::AssetTable table(embedded_assets());
  shell::ServerOptions options;
  options.assets = &table;
  auto server = shell::UiServer::start(options);
  ASSERT_TRUE(server.has_value()) << server.error().to_string();
  auto get = [&](const std::string& path, const std::string& accept) {
    return shell::test_http::raw_http(
        (*server)->port(), fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}={}\r\n{}Connection: close\r\n\r\n",
                                       path, (*server)->port(), shell::kSessionCookie, (*server)->token(), accept));
  };
  const auto files = dist_files();
  std::set<const std::uint8_t*> streams;
  // Counts the distinct stored streams, since paths that share content share one stream.
  for (const auto& [path, bytes] : files) streams.insert(table.find(path)->data.data());
  for (const auto& [path, bytes] : files) {
    auto plain = get(path, "");
    EXPECT_EQ(plain.status, 200) << path;
    EXPECT_EQ(plain.header("Content-Encoding"), "") << path;
    EXPECT_EQ(plain.header("Content-Type"), shell::content_type_for(path)) << path;
    EXPECT_TRUE(plain.body == bytes) << path << ": the served file differs from the built one";

    auto br = get(path, "Accept-Encoding: gzip, deflate, br\r\n");
    EXPECT_EQ(br.status, 200) << path;
    EXPECT_EQ(br.header("Content-Encoding"), "br") << path;
    EXPECT_EQ(br.header("Content-Type"), shell::content_type_for(path)) << path;
    EXPECT_TRUE(brotli_cli_decode(br.body) == bytes) << path << ": the served stream does not decode to the file";
  }
  // Each stream was decompressed once, however often its files were asked for.
  for (const auto& [path, bytes] : files) get(path, "");
  // Every file has been asked for plainly at least twice, yet each stream was decompressed only
  // once, so plain bodies are reused per stream.
  EXPECT_EQ(table.decompressions(), streams.size());
}

// Runs the build tool on `dist`, writing into `out`; its exit status and what it printed.
std::pair<int, std::string> run_embed_tool(const fs::path& dist, const fs::path& out) {
  // 2>&1 merges the tool's error output into the captured text.
  const std::string cmd = fmt::format("'{}' '{}' '{}' 2>&1", LURAFE_EMBED_TOOL, dist.string(), out.string());
  FILE* p = popen(cmd.c_str(), "r");
  std::string text;
  char buf[256];
  while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) text += buf;
  const int status = p == nullptr ? -1 : pclose(p);
  // A failed popen or a death by signal is reported as -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(EmbedTool, StoresEachDistinctFileOnceAsAStreamOfWindow22) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("lurafe-embed-tool-{}", ::getpid());
  fs::remove_all(dir);
  const fs::path dist = dir / "dist";
  fs::create_directories(dist / "static" / "media");
  std::string big;
  // About 1 MiB of lines, with numbers that vary from line to line.
  for (int i = 0; big.size() < (1u << 20); ++i) big += fmt::format("line {} of a long file\n", i * 7919 % 100003);
  const std::map<std::string, std::string> files = {
      {"/index.html", "<!DOCTYPE html><title>Lurafe</title>"},
      {"/404.html", "<p>not found</p>"},
      {"/_not-found.html", "<p>not found</p>"},  // the same bytes as /404.html
      {"/static/app.js", big},
      {"/static/media/caf\xC3\xA9 \"q\".txt", "odd name"},
      {"/empty.json", ""},
  };
  for (const auto& [path, bytes] : files) std::ofstream(dist / path.substr(1), std::ios::binary) << bytes;

  auto [status, text] = run_embed_tool(dist, dir / "out");
  ASSERT_EQ(status, 0) << text;
  // Six files in five streams: the two not-found documents share one.
  EXPECT_NE(text.find("6 files, 5 streams"), std::string::npos) << text;
  const std::string cpp = read_file(dir / "out" / "embedded_assets.cpp");
  // Each path's entry names its stream; the two not-found documents name the same one.
  std::map<std::string, std::string> stream_of;
  for (const auto& [path, bytes] : files) {
    std::string literal;
    // The tool is expected to write quote, backslash, '?', control and non-ASCII bytes as
    // three-digit octal escapes, so the bytes C3 A9 appear as \303\251.
    for (unsigned char c : path) {
      if (c == '"' || c == '\\' || c == '?' || c < 0x20 || c >= 0x7f)
        literal += fmt::format("\\{:03o}", c);
      else
        literal.push_back(static_cast<char>(c));
    }
    const auto at = cpp.find("{\"" + literal + "\", " + std::to_string(path.size()) + ", lurafe_asset_stream_");
    ASSERT_NE(at, std::string::npos) << path;
    const auto name_at = cpp.find("lurafe_asset_stream_", at);
    const std::string stream = cpp.substr(name_at, cpp.find(',', name_at) - name_at);
    stream_of[path] = stream;
    // substr(20) drops the 20-character prefix lurafe_asset_stream_; the rest names the .br file
    // under streams.
    const std::string stored = read_file(dir / "out" / "streams" / (stream.substr(20) + ".br"));
    // The first ", <size>}," after the stream name must begin at the name's first comma, so the
    // entry's length is the stored file's size.
    EXPECT_EQ(cpp.find(", " + std::to_string(stored.size()) + "},", name_at), cpp.find(',', name_at)) << path;
    EXPECT_TRUE(brotli_cli_decode(stored) == bytes) << path;
    // The stream header's window bits: 1 then 3 bits n, window = 17 + n; 22 is n = 5. (An empty file
    // is the one-byte empty stream.)
    ASSERT_FALSE(stored.empty()) << path;
    if (!bytes.empty()) {
      EXPECT_EQ(static_cast<unsigned char>(stored[0]) & 0x0f, 0x0b) << path;
    }
  }
  EXPECT_EQ(stream_of["/404.html"], stream_of["/_not-found.html"]);
  EXPECT_NE(stream_of["/404.html"], stream_of["/index.html"]);

  // A file changed in place (same name, same size) changes the assembler file, whose object would
  // otherwise keep the old bytes; an unchanged folder rewrites nothing.
  const std::string assembler = read_file(dir / "out" / "embedded_assets.S");
  const auto written = fs::last_write_time(dir / "out" / "embedded_assets.S");
  ASSERT_EQ(run_embed_tool(dist, dir / "out").first, 0);
  EXPECT_EQ(fs::last_write_time(dir / "out" / "embedded_assets.S"), written);
  // The new text has the same length as the old one, so only the content differs.
  std::ofstream(dist / "404.html", std::ios::binary) << "<p>not fOund</p>";
  ASSERT_EQ(run_embed_tool(dist, dir / "out").first, 0);
  // The rerun must rewrite the assembler file even though the name and size are unchanged.
  EXPECT_NE(read_file(dir / "out" / "embedded_assets.S"), assembler);

  // Without the page document there is nothing to embed.
  fs::remove(dist / "index.html");
  auto [missing_status, missing_text] = run_embed_tool(dist, dir / "out2");
  // The tool exits with 1 and names the missing interface.
  EXPECT_EQ(missing_status, 1);
  EXPECT_NE(missing_text.find("the built interface is missing"), std::string::npos) << missing_text;
  fs::remove_all(dir);
}

TEST(EmbedTool, TheIndexFindsEveryPathOfALargeTable) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("lurafe-embed-index-{}", ::getpid());
  fs::remove_all(dir);
  const fs::path dist = dir / "dist";
  fs::create_directories(dist / "static" / "media");
  std::ofstream(dist / "index.html") << "<title>Lurafe</title>";
  std::vector<std::string> paths = {"/index.html"};
  for (int i = 0; i < 776; ++i) {
    // Names combine i/2 with weights 500, 700 or 900 and .woff or .woff2; i 3 gives
    // zen-1-500.woff2. Two values of i that share i/2 differ in parity, so all 776 paths are
    // distinct.
    const std::string path = fmt::format("/static/media/zen-{}-{}.woff{}", i / 2, 500 + 200 * (i % 3), i % 2 ? "2" : "");
    std::ofstream(dist / path.substr(1)) << "face " << i;
    paths.push_back(path);
  }
  auto [status, text] = run_embed_tool(dist, dir / "out");
  ASSERT_EQ(status, 0) << text;
  const std::string cpp = read_file(dir / "out" / "embedded_assets.cpp");

  // The entries in their stored order, the pairs and the key, read back from the generated table.
  std::vector<std::string> order;
  // Entries are lines that begin with four spaces and {"; +6 skips to the path's first character.
  for (std::size_t at = cpp.find("kEntries[] = {"); (at = cpp.find("    {\"", at)) != std::string::npos;) {
    const auto end = cpp.find('"', at + 6);
    order.push_back(cpp.substr(at + 6, end - at - 6));
    at = end;
  }
  std::vector<std::uint32_t> pairs;
  {
    const auto from = cpp.find('{', cpp.find("kDisplacements[] = ")) + 1;
    std::istringstream in(cpp.substr(from, cpp.find("};", from) - from));
    std::string word;
    while (std::getline(in, word, ',')) {
      if (word.find_first_of("0123456789") != std::string::npos) pairs.push_back(std::stoul(word));
    }
  }
  // The key follows "kDisplacements, ", which is 16 characters, and ends at its ULL suffix.
  const auto key_at = cpp.find("kDisplacements, ") + 16;
  const std::uint64_t key = std::stoull(cpp.substr(key_at, cpp.find("ULL", key_at) - key_at));
  ASSERT_EQ(order.size(), paths.size());
  ASSERT_EQ(pairs.size(), 2 * shell::asset_index::bucket_count(paths.size()));
  // The test fixes the bucket count at 156 for these 777 paths.
  EXPECT_EQ(pairs.size(), 2u * 156);

  std::vector<shell::StoredAsset> entries;
  // The streams are left null: the lookup needs only the paths, the pairs and the key.
  for (const auto& p : order) entries.push_back({p.data(), p.size(), nullptr, 0});
  const shell::StoredAssets table{entries, pairs, key};
  for (const auto& p : paths) {
    const shell::StoredAsset* e = shell::asset_index::find(table, p);
    ASSERT_NE(e, nullptr) << p;
    EXPECT_EQ(e->path(), p);
  }
  // The misses are near misses: a wrong extension, a trailing space, and zen-388, which is never
  // generated because i/2 stops at 387.
  for (auto miss : {"/static/media/zen-0-500.woff3", "/", "", "/index.html ", "/static/media/zen-388-500.woff"})
    EXPECT_EQ(shell::asset_index::find(table, miss), nullptr) << miss;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lurafe::app
