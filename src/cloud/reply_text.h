// The reply body as text when the body is handed over whole (see decode_reply_text in gateway.h).
#pragma once

#include <string>
#include <string_view>

namespace lurafe::cloud {

// As decode_reply_text, taking the body: a body that is already UTF-8 text (no byte-order mark, no
// other charset named) becomes the text without a copy.
std::string take_reply_text(std::string body, std::string_view content_type);

}  // namespace lurafe::cloud
