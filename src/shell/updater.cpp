/*
 * Checks for, downloads and verifies application updates. `parse_update_feed` reads a JSON feed
 * and returns an update only if its version beats the current one by `compare_versions`.
 * `download_update` streams the package through a fetch function (normally `https_get` over
 * libcurl) into a file and reports Started/Progress/Finished events. It then runs
 * `verify_package`, which writes the Base64-decoded signature and key to a temporary folder and
 * runs the minisign tool in a child process. A failed download or check removes the package file.
 */
#include "shell/updater.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <fstream>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace lurafe::shell {
namespace {

namespace fs = std::filesystem;

// The key looked up under the feed's "platforms" object to find this build's package.
constexpr std::string_view kPlatform = "linux-x86_64";

struct Version {
  std::uint64_t part[3] = {0, 0, 0};
  bool pre = false;
};

// An optional leading 'v' is dropped. A '-' suffix marks a pre-release, while a '+' suffix is
// ignored. Up to three dot-separated numbers are read, and missing or unparsable parts stay 0:
// "v1.10-rc1" gives {1, 10, 0} with pre set.
Version parse_version(std::string_view v) {
  Version out;
  if (v.starts_with('v')) v.remove_prefix(1);
  auto dash = v.find_first_of("-+");
  out.pre = dash != std::string_view::npos && v[dash] == '-';
  v = v.substr(0, dash);
  for (int i = 0; i < 3 && !v.empty(); ++i) {
    auto dot = v.find('.');
    auto piece = v.substr(0, dot);
    std::from_chars(piece.data(), piece.data() + piece.size(), out.part[i]);
    v = dot == std::string_view::npos ? std::string_view{} : v.substr(dot + 1);
  }
  return out;
}

// Writes in binary mode so the decoded bytes reach the file unchanged.
bool write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

}  // namespace

// Numbers are compared part by part, then a pre-release ranks lower. "1.10.0" > "1.9.3" because 10
// > 9, "1.2.0-beta" < "1.2.0", and "1.2.0+build" equals "1.2.0".
int compare_versions(std::string_view a, std::string_view b) {
  Version x = parse_version(a), y = parse_version(b);
  for (int i = 0; i < 3; ++i)
    if (x.part[i] != y.part[i]) return x.part[i] < y.part[i] ? -1 : 1;
  if (x.pre != y.pre) return x.pre ? -1 : 1;
  return 0;
}

// Whitespace is stripped first, so line-wrapped Base64 decodes. A length not a multiple of 4, or
// invalid input, gives an empty string.
std::string base64_decode(std::string_view text) {
  std::string clean;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) clean.push_back(c);
  if (clean.size() % 4 != 0) return {};
  std::string out(clean.size() / 4 * 3, '\0');
  // EVP_DecodeBlock counts padding as zero bytes (every 4 characters give 3). For example, 8
  // characters ending in "==" give 6, and the resize below keeps 4.
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return {};
  std::size_t len = static_cast<std::size_t>(n);
  if (clean.ends_with("==")) len -= 2;
  else if (clean.ends_with("=")) len -= 1;
  out.resize(len);
  return out;
}

Result<std::optional<UpdateInfo>, Error> parse_update_feed(std::string_view json_text,
                                                           std::string_view current_version) {
  // Parsing with exceptions off returns a discarded value on malformed JSON, which is turned into
  // an error.
  auto doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return unexpected(Error("the update feed is not a JSON object"));
  auto str = [](const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  UpdateInfo info;
  info.version = str(doc, "version");
  if (info.version.empty()) return unexpected(Error("the update feed names no version"));
  info.current_version = std::string(current_version);
  info.date = str(doc, "pub_date");
  info.body = str(doc, "notes");
  // A feed that is not newer gives an empty optional, not an error. This is checked before the
  // platform entry, so an old feed with a broken package entry still counts as "no update".
  if (compare_versions(info.version, current_version) <= 0) return std::optional<UpdateInfo>();
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return std::optional<UpdateInfo>();
  auto mine = platforms->find(kPlatform);
  if (mine == platforms->end() || !mine->is_object()) return std::optional<UpdateInfo>();
  info.url = str(*mine, "url");
  info.signature = str(*mine, "signature");
  // An update that is newer and listed for this platform is an error if its address is not https
  // or it has no signature, instead of being quietly skipped.
  if (!info.url.starts_with("https://") || info.signature.empty())
    return unexpected(Error("the update feed's package has no secure address or no signature"));
  return std::optional<UpdateInfo>(std::move(info));
}

Result<void, Error> verify_package(const fs::path& package, std::string_view signature_b64,
                                   std::string_view pubkey_b64) {
  std::string signature = base64_decode(signature_b64);
  std::string pubkey = base64_decode(pubkey_b64);
  // An empty result means the text was not valid Base64, or was empty to begin with.
  if (signature.empty()) return unexpected(Error("the update's signature is not Base64"));
  if (pubkey.empty()) return unexpected(Error("the update key is not Base64"));
  char dir_template[] = "/tmp/lurafe-verify-XXXXXX";
  // The decoded files go into a fresh folder from mkdtemp, and every return path after this
  // removes it.
  if (mkdtemp(dir_template) == nullptr) return unexpected(os_error("could not make a folder for the check", errno));
  fs::path dir = dir_template;
  auto cleanup = [&] {
    std::error_code ec;
    fs::remove_all(dir, ec);
  };
  fs::path sig = dir / "package.minisig", key = dir / "key.pub";
  if (!write_text(sig, signature) || !write_text(key, pubkey)) {
    cleanup();
    return unexpected(Error("could not write the signature for the check"));
  }
  pid_t pid = fork();
  // In the child, minisign's stdout and stderr go to /dev/null. Only its exit status matters.
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execlp("minisign", "minisign", "-V", "-q", "-p", key.c_str(), "-m", package.c_str(), "-x", sig.c_str(),
           static_cast<char*>(nullptr));
    // Reached only if exec fails, for example when minisign is not on PATH. 127 is mapped to "not
    // installed" below.
    _exit(127);
  }
  int status = 0;
  if (pid < 0) {
    cleanup();
    return unexpected(os_error("could not start minisign", errno));
  }
  // The wait is retried after signal interruptions. The temporary files are removed only after the
  // child has exited, because minisign reads them.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  cleanup();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return unexpected(Error("minisign is not installed"));
  // Any other outcome, a nonzero exit or death by a signal, is reported as a mismatch.
  return unexpected(Error("the update's signature does not match the update key"));
}

Result<void, Error> https_get(const std::string& url, const std::function<bool(std::string_view)>& on_chunk,
                              const std::function<void(std::uint64_t)>& on_length) {
  if (!url.starts_with("https://")) return unexpected(Error(fmt::format("not a secure address: {}", url)));
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return unexpected(Error("could not start an HTTP request"));
  struct Ctx {
    const std::function<bool(std::string_view)>* chunk;
    const std::function<void(std::uint64_t)>* length;
    bool told = false;
    CURL* curl;
  } ctx{&on_chunk, &on_length, false, curl};
  // The unary + turns the captureless lambda into the plain function pointer libcurl's write
  // callback needs.
  auto write = +[](char* data, size_t, size_t n, void* p) -> size_t {
    auto* c = static_cast<Ctx*>(p);
    // The announced length is passed on once, before the first chunk. An unknown length (curl
    // reports -1) is passed as 0.
    if (!c->told && *c->length) {
      curl_off_t len = -1;
      curl_easy_getinfo(c->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
      (*c->length)(len > 0 ? static_cast<std::uint64_t>(len) : 0);
    }
    c->told = true;
    // Returning fewer bytes than received makes libcurl stop the transfer with a write error, so a
    // false from `on_chunk` aborts the download.
    return (*c->chunk)(std::string_view(data, n)) ? n : 0;
  };
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Only https is allowed, both for the first request and for any redirect, so a redirect cannot
  // drop to plain http.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // HTTP error statuses (400 and up) fail the request instead of being written out as the body.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ctx);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return unexpected(Error(fmt::format("could not fetch {}: {}", url, curl_easy_strerror(rc))));
  return {};
}

Result<std::filesystem::path, Error> download_update(const UpdateInfo& update, const std::filesystem::path& folder,
                                                     std::string_view pubkey_b64, const FetchFn& fetch,
                                                     const UpdateEventFn& on_event) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return unexpected(Error(fmt::format("could not create {}: {}", folder.string(), ec.message())));
  // The version names the file: keep it to a plain file name.
  std::string name;
  // Every character other than letters, digits, '.' and '-' becomes '_', so "1.2/../x" becomes
  // "1.2_.._x" and the file cannot leave `folder`.
  for (char c : update.version) name.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_');
  fs::path file = folder / fmt::format("lurafe-{}.pkg", name);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return unexpected(Error(fmt::format("could not write {}", file.string())));
    auto got = fetch(
        update.url,
        [&](std::string_view c) {
          out.write(c.data(), static_cast<std::streamsize>(c.size()));
          if (on_event) on_event("Progress", c.size());
          // A stream that failed to write stops the fetch.
          return static_cast<bool>(out);
        },
        [&](std::uint64_t len) {
          if (on_event) on_event("Started", len);
        });
    // The file is closed before it is checked, so every byte is flushed and a late write error
    // shows in `out`.
    out.close();
    if (!got || !out) {
      fs::remove(file, ec);
      // The fetch's own error is reported first. A write failure is reported only when the fetch
      // itself succeeded.
      if (!got) return unexpected(got.error());
      return unexpected(Error(fmt::format("could not write {}", file.string())));
    }
  }
  // "Finished" marks the end of the download and is sent before the signature check. A bad
  // signature still fails after it.
  if (on_event) on_event("Finished", std::nullopt);
  if (auto v = verify_package(file, update.signature, pubkey_b64); !v) {
    fs::remove(file, ec);
    return unexpected(v.error());
  }
  return file;
}

}  // namespace lurafe::shell
