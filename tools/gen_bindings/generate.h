// Writes the interface's TypeScript bindings from the type registry and the command catalogue: one
// export per registered type, sorted by exported name, and the command table. Build time only.
#pragma once

#include <span>
#include <string>

#include "base/result.h"
#include "wire/catalogue.h"
#include "wire/types/registry.h"

namespace lurafe::gen_bindings {

// The text of types.gen.ts, or why it cannot be written: an unknown declared type, a reference to a
// type the registry does not hold, a type left without a definition, an id two descriptors claim, or
// one exported name under two ids (each message names the type's id).
Result<std::string, std::string> generate(const wire::types::Registry& registry,
                                          std::span<const wire::CatalogueEntry> commands);

// The JSDoc block of a stored description (lines beginning with one blank), indented by `indent`;
// empty for an empty description. "*/" inside the text cannot end the comment.
std::string doc_comment(std::string_view description, std::string_view indent);

}  // namespace lurafe::gen_bindings
