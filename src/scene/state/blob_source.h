// What a snapshot needs from the project's blob storage: the set of blobs a state may reference, and
// an opaque byte handle that the snapshot carries along unread.
#pragma once

#include <memory>
#include <set>
#include <utility>

#include "record/ids.h"
#include "scene/error.h"

namespace lurafe::scene {

class BlobSet {
 public:
  virtual ~BlobSet() = default;
  virtual bool contains(const BlobId& id) const = 0;
};

// A blob set held in memory (tests, new projects before their first save).
class MemoryBlobSet final : public BlobSet {
 public:
  MemoryBlobSet() = default;
  explicit MemoryBlobSet(std::set<BlobId> ids) : ids_(std::move(ids)) {}
  bool contains(const BlobId& id) const override { return ids_.count(id) != 0; }
  void insert(const BlobId& id) { ids_.insert(id); }

 private:
  std::set<BlobId> ids_;
};

struct BlobSnapshot {
  std::shared_ptr<const void> handle;  // the storage side's byte handle, passed through unread
  std::shared_ptr<const BlobSet> blobs = std::make_shared<MemoryBlobSet>();
  DocumentId document;
  Revision revision;
};

}  // namespace lurafe::scene
