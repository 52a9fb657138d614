// The two binary packets a prepared frame travels to the interface's canvas in: the frame manifest
// ("QVMMANF\0", version 4: header, layers, resource references) and one resource packet per font or encoded
// image ("QVMRSRC\0", version 3). Unsigned numbers are LEB128, signed ones zigzag-mapped first, floats their
// raw little-endian bytes (negative zero survives), lists and byte strings carry their count first.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "raster/prepared.h"

namespace lurafe::raster {

inline constexpr std::uint16_t kManifestVersion = 4;
inline constexpr std::uint16_t kResourcePacketVersion = 3;

// Primitive writers (appending).
void write_leb128(std::vector<std::uint8_t>& out, std::uint64_t value);
constexpr std::uint32_t zigzag32(std::int32_t n) noexcept {
  return (static_cast<std::uint32_t>(n) << 1) ^ static_cast<std::uint32_t>(n >> 31);
}
constexpr std::uint16_t zigzag16(std::int16_t n) noexcept {
  return static_cast<std::uint16_t>((static_cast<std::uint16_t>(n) << 1) ^ static_cast<std::uint16_t>(n >> 15));
}
constexpr std::int32_t unzigzag32(std::uint32_t n) noexcept {
  return static_cast<std::int32_t>((n >> 1) ^ (0u - (n & 1u)));
}
constexpr std::int16_t unzigzag16(std::uint16_t n) noexcept {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>((n >> 1) ^ (0u - (n & 1u))));
}

// Validates the manifest first: one that fails is never encoded and its error is returned.
PreparedResult<std::vector<std::uint8_t>> encode_frame_manifest(const FrameManifest& manifest);
// Does not validate: callers take the resource from `resource_of_frame`, which has.
PreparedResult<std::vector<std::uint8_t>> encode_resource_packet(const PreparedResource& resource);

// The readers, in the canvas's order: decode the whole packet (`Decode` when it ends early or holds a value
// the format does not allow; bytes after the last field are ignored), then the magic, then the version,
// then the content checks.
PreparedResult<FrameManifest> decode_frame_manifest(std::span<const std::uint8_t> packet);
PreparedResult<PreparedResource> decode_resource_packet(std::span<const std::uint8_t> packet);

}  // namespace lurafe::raster
