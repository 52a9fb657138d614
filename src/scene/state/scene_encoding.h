// The saved scene record straight from a state, and the blobs a state references, both at the cost of
// what changed rather than of the whole project.
//
// EncodedScene writes the same bytes as encoding the state's stored form, without building it: each page
// record and each relation record keeps its encoded part on itself (a set-once cell shared by every
// state that shares the record), so a state that differs from an encoded one in a few pages encodes
// those pages again and only refers to the parts of the others. The result is a list of pieces that
// the caller copies where the bytes must go (the state file buffer) — one copy of the unchanged parts.
//
// BlobReferences counts the components that name each blob; a commit carries the counts over from the
// previous revision through the patch's operations instead of walking every component.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "persist/hamt.h"
#include "scene/state/patch.h"
#include "scene/state/state.h"

namespace lurafe::scene {

class EncodedScene {
 public:
  // Encodes the parts not cached yet and lists the pieces. The pieces refer to caches on the state's
  // records: the state must outlive the result and stay unchanged meanwhile.
  static EncodedScene of(const SceneState& state);

  // Length of the whole scene record.
  std::size_t size() const noexcept { return size_; }
  // Calls f(std::span<const std::uint8_t>) with each piece in order.
  template <class F>
  void for_each_piece(F&& f) const {
    for (const Piece& p : pieces_)
      f(std::span<const std::uint8_t>(p.cached ? p.cached : fresh_.data() + p.offset, p.size));
  }
  std::vector<std::uint8_t> to_bytes() const;

  // Parts encoded by this call rather than found cached (pages and relations).
  std::size_t encoded_parts() const noexcept { return encoded_parts_; }

 private:
  struct Piece {
    const std::uint8_t* cached;  // null: `offset` into fresh_
    std::size_t offset;
    std::size_t size;
  };
  void add_cached(const EncodedPart& part);
  // Closes the run of fresh bytes written since the last piece.
  void close_fresh();

  std::vector<std::uint8_t> fresh_;  // the bytes between cached parts: heads, counts, ids
  std::size_t fresh_start_ = 0;
  std::vector<Piece> pieces_;
  std::size_t size_ = 0;
  std::size_t encoded_parts_ = 0;
};

// The encoding of one page record or of a relation without its id (what the caches hold).
EncodedPart encode_page_part(const PageRecord& page);
EncodedPart encode_relation_part(const RelationRecord& relation);

class BlobReferences {
 public:
  BlobReferences() : ids_(std::make_shared<const std::vector<BlobId>>()) {}

  // By walking every component of the state.
  static BlobReferences count(const SceneState& state);

  // The counts after `operations` (which must be what made the new state from the counted one): the
  // components they add count up, those they remove or replace count down. None when a count would
  // go below zero, which means the operations do not belong to the counted state.
  std::optional<BlobReferences> apply(std::span<const PatchOperation> operations) const;

  // The referenced blobs, ascending.
  const std::vector<BlobId>& ids() const noexcept { return *ids_; }
  std::uint32_t references(const BlobId& id) const noexcept;

 private:
  persist::HamtMap<BlobId, std::uint32_t> counts_;
  std::shared_ptr<const std::vector<BlobId>> ids_;
};

}  // namespace lurafe::scene
