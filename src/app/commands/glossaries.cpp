// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "app/commands/glossaries.h"

#include <memory>
#include <string>

#include "app/commands/service_context.h"
#include "cloud/context.h"
#include "runtime/pool.h"
#include "wire/json_writer.h"
#include "wire/records/context.h"

namespace lurafe::app::commands {

namespace {

runtime::Task<shell::IpcReply> list_glossaries(Call& call) {
  std::shared_ptr<cloud::LurafeContext> context = LURAFE_ARG(service_context(call));
  wire::JsonWriter w;
  w.value(context->glossaries());
  co_return text_reply(std::move(w).take());
}

runtime::Task<shell::IpcReply> save_glossary(Call& call) {
  wire::Glossary glossary = LURAFE_ARG(call.arg<wire::Glossary>("glossary"));
  std::shared_ptr<cloud::LurafeContext> context = LURAFE_ARG(service_context(call));
  // The store rewrites its file under its lock: off the runtime's threads.
  auto saved = co_await runtime::blocking(
      [&context, &glossary] { return context->save_glossary(std::move(glossary)); });
  if (!saved) co_return error_reply(saved.error());
  wire::JsonWriter w;
  w.value(*saved);
  co_return text_reply(std::move(w).take());
}

runtime::Task<shell::IpcReply> delete_glossary(Call& call) {
  const std::string id = LURAFE_ARG(call.arg<std::string>("id"));
  std::shared_ptr<cloud::LurafeContext> context = LURAFE_ARG(service_context(call));
  auto removed = co_await runtime::blocking([&context, &id] { return context->delete_glossary(id); });
  co_return reply_of(removed);
}

}  // namespace

void register_glossary_commands(CommandTable& table) {
  table.set("list_glossaries", &list_glossaries);
  table.set("save_glossary", &save_glossary);
  table.set("delete_glossary", &delete_glossary);
}

}  // namespace lurafe::app::commands
