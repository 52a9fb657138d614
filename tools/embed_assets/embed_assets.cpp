// Build tool: turns the built web interface into the executable's asset table.
//
//   embed_assets <dist folder> <output folder>
//
// Every file under the dist folder is compressed into one Brotli stream (window 22); identical files share
// one stream. The output folder receives the streams (streams/<n>.br), an assembler file that includes
// them into read-only data, and a C++ file with the table of 32-byte entries, ordered by a perfect hash of
// the path, with its displacement pairs and hash key. Files are rewritten only when their text changes,
// so an unchanged interface recompiles nothing.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/asset_index.h"

namespace fs = std::filesystem;
namespace idx = lurafe::shell::asset_index;

namespace {

constexpr int kQuality = BROTLI_MAX_QUALITY;
constexpr int kWindow = 22;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "embed_assets: %s\n", message.c_str());
  std::exit(1);
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("cannot read " + path.string());
  return data;
}

// Writes `text` to `path` unless the file holds it already.
void write_if_changed(const fs::path& path, const std::string& text) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) == text.size() && read_whole(path) == text) return;
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, path, ec);
  if (ec) fail("cannot write " + path.string() + ": " + ec.message());
}

BrotliEncoderMode mode_for(const std::string& path) {
  for (const char* ext : {".woff2", ".woff", ".ttf", ".otf"})
    if (path.ends_with(ext)) return BROTLI_MODE_FONT;
  for (const char* ext : {".html", ".js", ".mjs", ".css", ".json", ".txt", ".svg", ".map"})
    if (path.ends_with(ext)) return BROTLI_MODE_TEXT;
  return BROTLI_MODE_GENERIC;
}

std::string compress(const std::string& plain, BrotliEncoderMode mode, const std::string& name) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) fail(name + " is too large to embed");
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(kQuality, kWindow, mode, plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data())))
    fail("cannot compress " + name);
  out.resize(size);
  // The shell decompresses what we store here; prove it gives the file back.
  std::string back(plain.size(), '\0');
  std::size_t back_size = back.size();
  const auto r = BrotliDecoderDecompress(out.size(), reinterpret_cast<const std::uint8_t*>(out.data()), &back_size,
                                         reinterpret_cast<std::uint8_t*>(back.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || back_size != plain.size() || back != plain)
    fail("the compressed form of " + name + " does not give the file back");
  return out;
}

// FNV-1a over the bytes, finished with the index's mixer: enough to tell two versions of a stream apart.
std::uint64_t digest(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ULL;
  return idx::mix64(h ^ bytes.size());
}

// A C++ string literal of arbitrary bytes.
std::string cpp_literal(const std::string& s) {
  std::string out = "\"";
  char buf[8];
  for (unsigned char c : s) {
    if (c == '"' || c == '\\' || c == '?' || c < 0x20 || c >= 0x7f) {
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

std::string asm_quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

struct Index {
  std::uint64_t key = 0;
  std::vector<std::uint32_t> displacements;  // pairs
  std::vector<std::size_t> order;            // slot -> key number
};

// Hash-and-displace: buckets of about five paths, the fullest placed first, each with the first pair
// (d1, d2) that sends all its paths to free slots. Another key is tried when a bucket finds none.
std::optional<Index> try_index(const std::vector<std::string>& keys, std::uint64_t key) {
  const std::size_t n = keys.size();
  const std::size_t buckets = idx::bucket_count(n);
  std::vector<idx::PathHash> hashes;
  hashes.reserve(n);
  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) {
    hashes.push_back(idx::hash_path(keys[i], key));
    members[hashes.back().bucket % buckets].push_back(i);
  }
  std::vector<std::size_t> by_size(buckets);
  for (std::size_t b = 0; b < buckets; ++b) by_size[b] = b;
  std::stable_sort(by_size.begin(), by_size.end(),
                   [&](std::size_t x, std::size_t y) { return members[x].size() > members[y].size(); });

  Index index;
  index.key = key;
  index.displacements.assign(2 * buckets, 0);
  std::vector<std::optional<std::size_t>> slots(n);
  std::vector<std::size_t> tried(n, 0);  // generation marks, so a try need not clear the table
  std::size_t generation = 0;
  for (std::size_t b : by_size) {
    if (members[b].empty()) break;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        ++generation;
        bool ok = true;
        for (std::size_t m : members[b]) {
          const std::size_t s = idx::slot(hashes[m], d1, d2, n);
          if (slots[s] || tried[s] == generation) {
            ok = false;
            break;
          }
          tried[s] = generation;
        }
        if (!ok) continue;
        for (std::size_t m : members[b]) slots[idx::slot(hashes[m], d1, d2, n)] = m;
        index.displacements[2 * b] = d1;
        index.displacements[2 * b + 1] = d2;
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  index.order.reserve(n);
  for (const auto& s : slots) index.order.push_back(*s);
  return index;
}

Index build_index(const std::vector<std::string>& keys) {
  for (std::uint64_t attempt = 1; attempt <= 64; ++attempt) {
    if (auto index = try_index(keys, idx::mix64(attempt * 0x9e3779b97f4a7c15ULL))) return *index;
  }
  fail("no perfect hash found for the asset paths");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: embed_assets <dist folder> <output folder>");
  const fs::path dist = argv[1];
  const fs::path out = argv[2];
  if (!fs::is_regular_file(dist / "index.html"))
    fail("the built interface is missing (" + (dist / "index.html").string() + "); run `make` so that ui/ is built");

  // Paths in name order, so the output depends only on the files.
  std::vector<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    paths.push_back("/" + fs::relative(e.path(), dist).generic_string());
  }
  std::sort(paths.begin(), paths.end());

  std::vector<std::string> plains;
  std::vector<std::size_t> stream_of(paths.size());
  std::map<std::string, std::size_t> stream_by_content;
  std::vector<std::string> stream_names;  // a path of the first file of each stream
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string data = read_whole(dist / paths[i].substr(1));
    auto [it, fresh] = stream_by_content.emplace(data, plains.size());
    if (fresh) {
      plains.push_back(std::move(data));
      stream_names.push_back(paths[i]);
    }
    stream_of[i] = it->second;
  }
  stream_by_content.clear();

  // The largest streams first, spread over a few threads (the build runs other jobs beside us).
  std::vector<std::string> stored(plains.size());
  std::vector<std::size_t> work(plains.size());
  for (std::size_t i = 0; i < work.size(); ++i) work[i] = i;
  std::sort(work.begin(), work.end(), [&](std::size_t a, std::size_t b) { return plains[a].size() > plains[b].size(); });
  std::atomic<std::size_t> next{0};
  const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t k = next++; k < work.size(); k = next++) {
        const std::size_t s = work[k];
        stored[s] = compress(plains[s], mode_for(stream_names[s]), stream_names[s]);
      }
    });
  }
  for (auto& t : pool) t.join();

  const Index index = build_index(paths);

  fs::create_directories(out / "streams");
  std::ostringstream s_file, cpp;
  s_file << "// Generated from the built interface; do not edit.\n"
         << "  .section .rodata.lurafe_assets,\"a\"\n";
  for (std::size_t s = 0; s < stored.size(); ++s) {
    const fs::path file = out / "streams" / (std::to_string(s) + ".br");
    write_if_changed(file, stored[s]);
    // The assembler does not report included files as dependencies: the digest in this comment makes
    // the file's text, and so its object, change with every stream.
    s_file << "  // " << stored[s].size() << " bytes, digest " << std::hex << digest(stored[s]) << std::dec << "\n";
    s_file << "  .global lurafe_asset_stream_" << s << "\n  .hidden lurafe_asset_stream_" << s
           << "\nlurafe_asset_stream_" << s << ":\n  .incbin " << asm_quoted(fs::absolute(file).string()) << "\n";
  }
  s_file << "  .section .note.GNU-stack,\"\",@progbits\n";

  cpp << "// Generated from the built interface; do not edit.\n#include <cstdint>\n\n#include \"app/assets.h\"\n\n";
  for (std::size_t s = 0; s < stored.size(); ++s)
    cpp << "extern \"C\" const std::uint8_t lurafe_asset_stream_" << s << "[];\n";
  cpp << "\nnamespace lurafe::app {\n\nnamespace {\n\nconst shell::StoredAsset kEntries[] = {\n";
  std::uint64_t stored_total = 0, plain_total = 0;
  for (std::size_t key : index.order) {
    const std::size_t s = stream_of[key];
    cpp << "    {" << cpp_literal(paths[key]) << ", " << paths[key].size() << ", lurafe_asset_stream_" << s << ", "
        << stored[s].size() << "},\n";
  }
  for (std::size_t s = 0; s < stored.size(); ++s) stored_total += stored[s].size(), plain_total += plains[s].size();
  cpp << "};\n\nconst std::uint32_t kDisplacements[] = {";
  for (std::size_t i = 0; i < index.displacements.size(); ++i)
    cpp << (i % 16 == 0 ? "\n    " : " ") << index.displacements[i] << ",";
  cpp << "\n};\n\n}  // namespace\n\n"
      << "// " << paths.size() << " paths, " << stored.size() << " streams, " << stored_total << " bytes stored, "
      << plain_total << " bytes plain.\n"
      << "shell::StoredAssets embedded_assets() { return {kEntries, kDisplacements, " << index.key << "ULL}; }\n\n"
      << "}  // namespace lurafe::app\n";

  write_if_changed(out / "embedded_assets.S", s_file.str());
  write_if_changed(out / "embedded_assets.cpp", cpp.str());
  std::printf("embed_assets: %zu files, %zu streams, %llu bytes stored of %llu\n", paths.size(), stored.size(),
              static_cast<unsigned long long>(stored_total), static_cast<unsigned long long>(plain_total));
  return 0;
}
