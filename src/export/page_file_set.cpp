/*
 * Collects a finished export's page files from concurrent callers and publishes them together.
 * Each put either opens an AtomicFileWriter, writes and syncs the page, or copies its bytes into
 * memory once the descriptor budget fixed at construction is used. commit checks that every page
 * is present before naming any, then publishes in index order and syncs each folder that received
 * a writer's file once. One mutex guards the slots and the count of open writers; file writes run
 * outside it.
 */
#include "export/page_file_set.h"

#include <sys/resource.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "export/page_files.h"

namespace lurafe::output {
namespace fs = std::filesystem;

namespace {

// Left for sockets, pipes, blob reads and the rest of the process.
constexpr std::size_t kReserve = 256;

// Counts this process's descriptors by listing /proc/self/fd; on any error it returns the count so
// far, so 0 when the directory cannot be read.
std::size_t open_descriptors() {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

}  // namespace

std::size_t file_descriptor_allowance(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // Example: wanted 40, 10 open, reserve 256 gives need 306.
  const rlim_t need = static_cast<rlim_t>(wanted + kReserve) + static_cast<rlim_t>(open_descriptors());
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < need) {
    rlimit raised = limit;
    // With a hard limit of 290 the soft limit becomes min(290, 306) = 290; if setrlimit fails, the
    // old limit is kept and used below.
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? need : std::min(limit.rlim_max, need);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  // Recounted after setrlimit; with the limit at 290 and 10 open, used is 266 and the allowance is
  // min(40, 24) = 24. A failed getrlimit gives 0, which puts every page in memory.
  const std::size_t used = open_descriptors() + kReserve;
  const auto cur = static_cast<std::size_t>(limit.rlim_cur);
  return cur > used ? std::min(wanted, cur - used) : 0;
}

PageFileSet::PageFileSet(std::vector<fs::path> targets)
    : targets_(std::move(targets)), slots_(targets_.size()), budget_(file_descriptor_allowance(targets_.size())) {}

Result<void, Error> PageFileSet::put(std::size_t index, std::span<const std::uint8_t> bytes) {
  std::unique_lock lock(mutex_);
  if (index >= slots_.size()) return unexpected(Error("the page is not part of the export"));
  // open_ is raised before the lock is released, so two concurrent puts cannot both take the last
  // descriptor.
  const bool to_file = open_ < budget_;
  if (!to_file) {
    // Past the budget the bytes are copied and written only at commit.
    slots_[index].bytes.emplace(bytes.begin(), bytes.end());
    return {};
  }
  ++open_;
  const fs::path target = targets_[index];
  lock.unlock();
  // The write itself runs outside the lock, so pages finishing together write together.
  auto file = AtomicFileWriter::create(target);
  // A failed create becomes the put's error; write and sync run only on a writer that exists.
  Result<void, Error> written = file ? file->write(bytes) : Result<void, Error>(unexpected(file.error()));
  if (written) written = file->sync();
  lock.lock();
  if (!written) {
    // The failed page gives its descriptor back to the budget and leaves its slot empty.
    --open_;
    return written;
  }
  slots_[index].file.emplace(std::move(file).value());
  return {};
}

Result<void, Error> PageFileSet::commit() {
  std::lock_guard lock(mutex_);
  // Checked for all slots before anything is named, so a missing page leaves the folder unchanged
  // and a later put plus commit can still succeed.
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (!slots_[i].file && !slots_[i].bytes) return unexpected(Error("the page was not rendered"));
  std::set<fs::path> folders;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (s.file) {
      // Synced when it was put: only the names remain, and one flush of each folder after them.
      LURAFE_TRY(s.file->commit(false));
      s.file.reset();
      // A target without a folder part is synced as "."; the set makes each folder synced once
      // however many pages it holds.
      folders.insert(targets_[i].parent_path().empty() ? fs::path(".") : targets_[i].parent_path());
    } else {
      // Pages kept in memory are written and named one at a time here, after the writers before
      // them.
      LURAFE_TRY(write_whole_file(targets_[i], *s.bytes));
      s.bytes.reset();
    }
  }
  for (const fs::path& folder : folders) LURAFE_TRY(sync_directory(folder));
  return {};
}

std::size_t PageFileSet::in_memory() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const Slot& s : slots_) n += s.bytes ? 1 : 0;
  return n;
}

}  // namespace lurafe::output
