// What a translation script holds for the open volume.
#include "wire/types/build.h"

namespace lurafe::wire::types {
using namespace build;
namespace {

// The description on `pages` also covers `total`, and the one on `lines` also covers
// `sound_effects`; those two fields carry none of their own. `missing` is the one list, made
// through the registry's list_of, and each other field is text, a flag or a 32-bit count.
Definition script_summary(Registry& r) {
  return record({field("file", text(), " The file's name."),
                 field("format", text(), " `markers` (page numbers, lines in reading order) or `labelplus`."),
                 field("no_pages", boolean(), " No page numbers in it: nothing can be lettered."),
                 field("pages", u32(), " The volume's pages the script has lines for, and the volume's pages."),
                 field("total", u32()), field("lines", u32(), " Lines on those pages, the sound effects among them."),
                 field("sound_effects", u32()),
                 field("missing", r.list_of(u32()),
                       " The volume's pages (from 1) the script has no lines for: they stay as\n"
                       " they are and cost nothing."),
                 field("unmatched", u32(), " Pages of the script the volume does not have.")});
}

}  // namespace

// Registers script_summary under the exported name ScriptSummary, with a description beginning
// with a blank, as each field description here does.
const Descriptor kScriptSummary{"lurafe_app::commands::script", "ScriptSummary",
                                " What a script file holds for the open volume.", &script_summary};

}  // namespace lurafe::wire::types
