// Call arguments come from the page: any bytes must decode to a value or a reason, never crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/args.h"
#include "wire/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  lurafe::wire::CallArgs args("rename_project", body);
  (void)args.required<std::string>("name");
  (void)args.optional<std::uint32_t>("index");
  (void)args.optional<double>("x");
  (void)args.optional<std::vector<lurafe::Uuid>>("pages");
  (void)args.optional<std::vector<std::vector<std::int64_t>>>("rows");
  (void)args.optional<bool>("used");
  (void)args.channel("onProgress");
  auto member = args.member("record");
  if (member && *member != nullptr) {
    constexpr std::string_view fields[] = {"x", "y", "label"};
    if (auto r = lurafe::wire::RecordReader::open(**member, "Point", fields, 1)) {
      (void)r->required<float>(0);
      (void)r->optional<std::string>(2);
    }
    constexpr std::string_view names[] = {"detection", "ocr"};
    (void)lurafe::wire::decode_variant(**member, names);
    (void)lurafe::wire::decode_tag(**member, "operation", names);
  }
  return 0;
}
