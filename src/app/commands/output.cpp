// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "app/commands/output.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/common.h"
#include "export/page_thumbnail.h"
#include "library/summary.h"
#include "runtime/pool.h"
#include "session/project_name.h"

namespace lurafe::app::commands {
namespace fs = std::filesystem;

namespace {

using record::EntityId;

constexpr std::uint32_t kThumbnailBox = 400;
constexpr std::uint32_t kCoverBox = 480;

shell::IpcReply webp_reply(std::vector<std::uint8_t> bytes) { return bytes_reply(Bytes::from_vector(std::move(bytes))); }

runtime::Task<shell::IpcReply> get_thumbnail(Call& call) {
  const EntityId page(LURAFE_ARG(call.arg<Uuid>("page")));
  auto current = LURAFE_ARG(call.state<CurrentProject>("project"));
  session::SnapshotPtr snapshot;
  {
    auto guard = co_await current->slot.lock();
    if (!*guard) co_return error_reply(Error(std::string(kNoProjectOpen)));
    snapshot = (*guard)->session.current_snapshot();
  }
  auto making = output::page_thumbnail(std::move(snapshot), page, kThumbnailBox);  // a named task (g++ 12)
  auto thumbnail = co_await std::move(making);
  if (!thumbnail) co_return error_reply(thumbnail.error());
  co_return webp_reply(std::move(thumbnail).value());
}

// The cover a current summary leads to without opening the project: empty bytes for a project without
// pages, the cover file's bytes, or none when the project must be opened to find out.
std::optional<std::vector<std::uint8_t>> cover_from_summary(const fs::path& folder) {
  const std::optional<shelf::Stats> stats = shelf::cached_summary(folder);
  if (!stats) return std::nullopt;
  if (!stats->cover_page) return std::vector<std::uint8_t>();
  return shelf::read_cover(folder, *stats->cover_page);
}

runtime::Task<shell::IpcReply> get_project_cover(Call& call) {
  const std::string name = LURAFE_ARG(call.arg<std::string>("name"));
  auto current = LURAFE_ARG(call.state<CurrentProject>("project"));
  auto library = LURAFE_ARG(call.state<ProjectLibrary>("library"));
  auto validated = project::validate_name(library->root, name);
  if (!validated) co_return error_reply(validated.error());

  // The open project is the one of that exact name; its folder is the one it was opened from.
  session::SnapshotPtr snapshot;
  fs::path folder;
  {
    auto guard = co_await current->slot.lock();
    if (*guard && (*guard)->name == name) {
      snapshot = (*guard)->session.current_snapshot();
      folder = (*guard)->folder();
    }
  }
  if (!snapshot) {
    // The folder and, when its summary is current, the cover: one trip to the blocking pool.
    struct Found {
      Result<project::ValidatedName, Error> located;
      std::optional<std::vector<std::uint8_t>> cover;
    };
    auto find = [root = library->root, name] {
      Found f{project::find_folder(root, name), std::nullopt};
      if (f.located) f.cover = cover_from_summary(f.located->folder);
      return f;
    };
    Found found = co_await runtime::blocking(std::move(find));
    if (!found.located) co_return error_reply(found.located.error());
    if (found.cover) co_return webp_reply(std::move(*found.cover));

    // Opened only for its first page: the project (and its lock) goes as soon as its snapshot is taken.
    auto opening = project::open_session(library->root, name);
    {
      auto opened = co_await std::move(opening);
      if (!opened) co_return error_reply(opened.error());
      snapshot = opened->session.current_snapshot();
      folder = opened->folder();
    }
  }

  const auto order = snapshot->state().page_order();
  if (order.empty()) co_return webp_reply({});
  const EntityId first = *order.begin();
  auto stored = [folder, first] { return shelf::read_cover(folder, first); };
  if (auto cover = co_await runtime::blocking(std::move(stored))) co_return webp_reply(std::move(*cover));

  auto making = output::page_thumbnail(std::move(snapshot), first, kCoverBox);
  auto thumbnail = co_await std::move(making);
  if (!thumbnail) co_return error_reply(thumbnail.error());
  // A failed save is logged by the library; the reader still gets the cover.
  auto save = [folder, first, &thumbnail] { shelf::save_cover(folder, first, *thumbnail); };
  co_await runtime::blocking(std::move(save));
  co_return webp_reply(std::move(thumbnail).value());
}

}  // namespace

void register_output_commands(CommandTable& table) {
  table.set("get_thumbnail", &get_thumbnail);
  table.set("get_project_cover", &get_project_cover);
}

}  // namespace lurafe::app::commands
