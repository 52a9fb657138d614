// Account, status, model and device-code replies come from the service: any bytes must read as the
// record or give the reader's message, never crash; a token reply of any status reads as a poll or an
// error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/account_records.h"
#include "cloud/sign_in.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)lurafe::cloud::parse_me_json(text);
  (void)lurafe::cloud::parse_status_json(text);
  (void)lurafe::cloud::parse_models_json(text);
  (void)lurafe::cloud::parse_device_code_json(text);
  lurafe::cloud::Reply reply;
  reply.body = std::string(text);
  for (std::uint16_t status : {200, 400}) {
    reply.status = status;
    (void)lurafe::cloud::read_token_poll(reply);
  }
  return 0;
}
