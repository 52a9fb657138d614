// Any bytes as the reader's settings file, glossary file and stored story: each either reads or fails,
// and whatever reads is written back to a text that reads to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cloud/glossary_store.h"
#include "cloud/settings.h"
#include "cloud/story.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace lurafe::cloud;
  if (auto s = parse_saved_settings(text)) {
    auto back = parse_saved_settings(encode_saved_settings(*s));
    if (!back || !(*back == *s)) std::abort();
  }
  if (auto list = parse_glossaries(text)) {
    auto back = parse_glossaries(encode_glossaries(*list));
    if (!back || !(*back == *list)) std::abort();
  }
  if (auto story = parse_story_json(text)) {
    (void)story_card_text(*story);
    (void)characters_card(story->characters);
    auto back = parse_story_json(story_to_json(*story));
    if (!back || !(*back == *story)) std::abort();
  }
  return 0;
}
