// Everything the shell reads from outside: request paths, call keys and channel ids from the page, the
// browser's pipe stream, the window-state file and the update feed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/devtools.h"
#include "shell/ipc.h"
#include "shell/updater.h"
#include "shell/window_state.h"
#include "wire/args.h"

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const lurafe::shell::EmbeddedAsset kAssets[] = {
    {"/index.html", "", bytes_of("<html></html>")},
    {"/docs/index.html", "", bytes_of("docs")},
    {"/a.wasm", "", bytes_of("\0asm")},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lurafe::shell;
  static const AssetTable table{kAssets};
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (resolve_asset(table, text) == nullptr) __builtin_trap();  // always falls back to the page
  (void)content_type_for(text);
  (void)parse_plugin_key(text);
  (void)lurafe::wire::parse_channel_ref(text);
  std::string stream(text);
  auto messages = DevToolsPipe::take_messages(stream);
  if (stream.find('\0') != std::string::npos) __builtin_trap();
  (void)messages;
  (void)parse_window_state(text);
  (void)parse_update_feed(text, "1.0.21");
  (void)base64_decode(text);
  return 0;
}
