// What a run that places a reader's translation script carries to its stages: the script's two texts
// and, per page still waiting for them, that page's script lines.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "page/script.h"
#include "pipeline/request.h"

namespace lurafe::pipeline {

struct ScriptPlacement {
  std::string file;  // the script's file name
  std::string day;   // the day it was placed
  std::shared_ptr<const std::map<EntityId, std::vector<page::script::ScriptLine>>> pages;
};

inline bool script_has_page(const ScriptPlacement& script, const EntityId& page) {
  return script.pages && script.pages->contains(page);
}

}  // namespace lurafe::pipeline
