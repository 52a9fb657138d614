// UUID version 7 (RFC 9562): 48-bit Unix milliseconds, version, 12-bit counter in rand_a, variant,
// random rand_b. Ids from one process are unique and never decrease, across threads. Version 4: 122
// random bits from the operating system, for ids that must not tell when they were made.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lurafe {

using Uuid = std::array<std::uint8_t, 16>;

Uuid new_uuid_v7() noexcept;
// Sixteen bytes of getrandom with the version nibble 4 and the variant bits 10.
Uuid new_uuid_v4() noexcept;
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case.
std::string uuid_to_string(const Uuid& id);
// Accepts the hyphenated form (either case); nullopt otherwise.
std::optional<Uuid> parse_uuid(std::string_view text);

}  // namespace lurafe
