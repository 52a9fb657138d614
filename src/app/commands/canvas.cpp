// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "app/commands/canvas.h"

#include <string>
#include <utility>
#include <vector>

#include "app/call.h"
#include "app/commands/common.h"
#include "app/state.h"
#include "raster/prepared.h"
#include "wire/records/canvas.h"
#include "wire/records/results.h"

namespace lurafe::app::commands {
namespace {

using record::EntityId;

// The resource id as the canvas sends it (64 hexadecimal characters, either case); checked before the
// desktop is asked anything.
Result<raster::ResourceId, Error> resource_arg(const std::string& text) {
  auto id = raster::parse_resource_id(text);
  if (!id) return unexpected(Error("canvas resource id is invalid", Error(id.error().to_string())));
  return *id;
}

shell::IpcReply packet_reply(Result<std::vector<std::uint8_t>, Error> packet) {
  if (!packet) return error_reply(packet.error());
  return bytes_reply(Bytes::from_vector(std::move(packet).value()));
}

runtime::Task<shell::IpcReply> get_canvas_manifest(Call& call) {
  const wire::CanvasGeneration generation = LURAFE_ARG(call.arg<wire::CanvasGeneration>("generation"));
  auto desktop = LURAFE_ARG(call.state<Desktop>("desktop"));
  co_return packet_reply(desktop->canvas_manifest(generation.value));
}

runtime::Task<shell::IpcReply> get_canvas_resource(Call& call) {
  const wire::CanvasGeneration generation = LURAFE_ARG(call.arg<wire::CanvasGeneration>("generation"));
  const std::string resource = LURAFE_ARG(call.arg<std::string>("resource"));
  auto desktop = LURAFE_ARG(call.state<Desktop>("desktop"));
  auto id = resource_arg(resource);
  if (!id) co_return error_reply(id.error());
  co_return packet_reply(desktop->canvas_resource(generation.value, *id));
}

// A page the canvas expects to show next, rendered into the page-frame cache unless its frame waits
// there already. The project is held only while the snapshot and the page's view are taken; null when
// a newer canvas task came first (nothing cached).
runtime::Task<shell::IpcReply> prepare_canvas_page(Call& call) {
  const EntityId page = LURAFE_ARG(call.arg<EntityId>("page"));
  auto desktop = LURAFE_ARG(call.state<Desktop>("desktop"));
  auto current = LURAFE_ARG(call.state<CurrentProject>("project"));

  session::SnapshotPtr snapshot;
  std::string view;
  {
    auto guard = co_await current->slot.lock();
    if (!*guard) co_return error_reply(Error(std::string(kNoProjectOpen)));
    OpenProject& p = **guard;
    snapshot = p.session.current_snapshot();
    auto built = page_view(*snapshot, page, p.edition.text);
    if (!built) co_return error_reply(built.error());
    view = std::move(built).value();
  }
  const record::Revision revision = snapshot->revision();

  auto preparing = desktop->prepare_page(std::move(snapshot), page);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return error_reply(prepared.error());
  if (!*prepared) co_return null_reply();
  const std::size_t size = view.size() + 32;
  co_return text_reply(wire::to_json_text(wire::CanvasPagePreparation{revision, std::move(view)}, size));
}

runtime::Task<shell::IpcReply> get_canvas_page_manifest(Call& call) {
  const EntityId page = LURAFE_ARG(call.arg<EntityId>("page"));
  const record::Revision revision = LURAFE_ARG(call.arg<record::Revision>("revision"));
  auto desktop = LURAFE_ARG(call.state<Desktop>("desktop"));
  co_return packet_reply(desktop->page_manifest(page, revision));
}

runtime::Task<shell::IpcReply> get_canvas_page_resource(Call& call) {
  const EntityId page = LURAFE_ARG(call.arg<EntityId>("page"));
  const record::Revision revision = LURAFE_ARG(call.arg<record::Revision>("revision"));
  const std::string resource = LURAFE_ARG(call.arg<std::string>("resource"));
  auto desktop = LURAFE_ARG(call.state<Desktop>("desktop"));
  auto id = resource_arg(resource);
  if (!id) co_return error_reply(id.error());
  co_return packet_reply(desktop->page_resource(page, revision, *id));
}

}  // namespace

void register_canvas_commands(CommandTable& table) {
  table.set("get_canvas_manifest", &get_canvas_manifest);
  table.set("get_canvas_resource", &get_canvas_resource);
  table.set("prepare_canvas_page", &prepare_canvas_page);
  table.set("get_canvas_page_manifest", &get_canvas_page_manifest);
  table.set("get_canvas_page_resource", &get_canvas_page_resource);
}

}  // namespace lurafe::app::commands
