// The records of running work: a job as `onJob` carries it and `subscribe` lists it, its state, its
// identifier (a bare UUID text), its notes and block progress, and the progress of long file tasks that
// the `onProgress` channels carry. Written only; a `JobId` is also read (the argument of `stop_job`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "record/ids.h"
#include "wire/decode.h"
#include "wire/json_writer.h"
#include "wire/records/pipeline.h"

namespace lurafe::wire {

// Transparent over its UUID.
struct JobId {
  Uuid value{};
  friend bool operator==(const JobId&, const JobId&) = default;
  void write(JsonWriter& w) const { w.uuid(value); }
};

enum class JobState : std::uint8_t { Running, Finished, Failed, Stopped };
std::string_view job_state_name(JobState s) noexcept;

struct JobNote {
  record::EntityId page;
  std::optional<record::EntityId> line;
  std::string reason;
  std::optional<std::string> detail;
  friend bool operator==(const JobNote&, const JobNote&) = default;
  void write(JsonWriter& w) const;
};

struct BlockProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  friend bool operator==(const BlockProgress&, const BlockProgress&) = default;
  void write(JsonWriter& w) const;
};

struct Job {
  JobId id;
  JobState state = JobState::Running;
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
  std::optional<record::EntityId> page;
  std::optional<Stage> stage;
  std::optional<std::string> model;
  std::vector<record::EntityId> pages;
  std::optional<std::string> error;
  std::vector<record::EntityId> blocked;
  std::vector<record::EntityId> over;
  std::vector<record::EntityId> failed;
  std::uint64_t changes = 0;
  std::vector<JobNote> notes;
  std::optional<BlockProgress> blocks;
  std::optional<JobId> follows;
  friend bool operator==(const Job&, const Job&) = default;
  void write(JsonWriter& w) const;
};

struct TaskProgress {
  std::string label;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool writing = false;
  friend bool operator==(const TaskProgress&, const TaskProgress&) = default;
  void write(JsonWriter& w) const;
};

template <>
struct Decoder<JobId> {
  static Result<JobId, Reason> decode(const Json& v) {
    auto u = Decoder<Uuid>::decode(v);
    if (!u) return unexpected(std::move(u).error());
    return JobId{*u};
  }
};

}  // namespace lurafe::wire
