// The two alternating state files of a project folder, state-a.luf (slot A) and state-b.luf (slot B):
//
//   offset 0   8 bytes   magic "LUFSTATE" (the legacy "QVMSTATE" is still read)
//          8   u32 LE    format version, 1
//         12   u64 LE    payload length (at most 512 MiB)
//         20   32 bytes  BLAKE3-256 of the payload
//         52   payload   one StoredState record
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/hash.h"
#include "storage/blobs.h"

namespace lurafe::storage {

inline constexpr std::string_view kStateMagic = "LUFSTATE";
inline constexpr std::string_view kLegacyStateMagic = "QVMSTATE";
inline constexpr std::uint32_t kStateFormatVersion = 1;
inline constexpr std::size_t kStateHeaderLen = 52;
inline constexpr std::uint64_t kMaxStatePayloadLen = 0x2000'0000;
inline constexpr std::uint64_t kMaxScenePayloadLen = 0x2000'0000;
// Kind ids of files written before the rename are rewritten to the current prefix on reading.
inline constexpr std::string_view kLegacyKindPrefix = "dev.qovemi.";
inline constexpr std::string_view kKindPrefix = "dev.lurafe.";

enum class StateSlot : std::uint8_t { A = 0, B = 1 };

constexpr StateSlot other_slot(StateSlot s) noexcept {
  return static_cast<StateSlot>(static_cast<std::uint8_t>(s) ^ 1);
}
std::string_view slot_file_name(StateSlot s) noexcept;  // "state-a.luf" / "state-b.luf"

// What one state file holds (the storage record; the scene is opaque bytes here).
struct StoredState {
  DocumentId document;
  Revision revision;
  std::vector<BlobId> blobs;  // strictly ascending
  Bytes scene;

  friend bool operator==(const StoredState&, const StoredState&) = default;
};

StorageResult<void> validate_stored_state(const StoredState& state);

// The payload record and the whole file, as written.
std::vector<std::uint8_t> encode_stored_state(const StoredState& state);
StorageResult<std::vector<std::uint8_t>> encode_state_file(const StoredState& state);
// Decodes a whole file's bytes with every check of reading (header, length, digest, record, legacy
// rewrite, validation).
StorageResult<StoredState> decode_state_file(std::span<const std::uint8_t> file);

// nullopt when the slot's file does not exist.
StorageResult<std::optional<StoredState>> read_state_file(const std::filesystem::path& folder, StateSlot slot);
StorageResult<void> write_state_file(const std::filesystem::path& folder, StateSlot slot,
                                     const StoredState& state);

// A whole state file and the state it holds, its scene a slice of the file's bytes.
struct StateFileImage {
  Bytes file;
  StoredState state;
};

// Builds a state file in one buffer without a separate copy of the scene: the header and the payload up
// to the scene come first, then the caller appends the scene in pieces, which are hashed a block at a
// time right after they are copied. The bytes equal encode_state_file's for the same state.
class StateFileBuilder {
 public:
  // Refuses what encode_state_file refuses, in the same order and with the same errors. `blobs` is the
  // state's blob list; `scene_size` the exact length of the scene the caller will append.
  static StorageResult<StateFileBuilder> begin(DocumentId document, Revision revision, std::vector<BlobId> blobs,
                                               std::size_t scene_size);

  void append(std::span<const std::uint8_t> piece);
  // Panics unless exactly `scene_size` bytes were appended.
  StateFileImage finish() &&;

 private:
  StateFileBuilder() = default;
  void hash_pending();

  std::vector<std::uint8_t> file_;
  std::size_t scene_offset_ = 0;
  std::size_t expected_size_ = 0;
  std::size_t hashed_ = 0;  // bytes of the payload fed to the hasher
  Blake3 hasher_;
  StoredState state_;
};

// Replaces every "dev.qovemi." with "dev.lurafe." (same length), scanning on after each replacement.
void rewrite_legacy_prefix(std::span<std::uint8_t> bytes) noexcept;

}  // namespace lurafe::storage
