// g++ 12 pairs Asio's coroutine frame allocation with its deallocation wrongly once the frames are
// inlined here and warns; the frames are allocated and freed by the same class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "app/commands/language.h"

#include "app/call.h"

namespace lurafe::app::commands {

namespace {

// No guess is sure enough to make for the reader: the import screen always asks.
runtime::Task<shell::IpcReply> find_import_language(Call&) { co_return null_reply(); }

}  // namespace

void register_language_commands(CommandTable& table) { table.set("find_import_language", &find_import_language); }

}  // namespace lurafe::app::commands
