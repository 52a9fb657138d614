// The one rule that keeps remarks about internal design records out of descriptions that reach the
// generated interface types: "design 5b" in any case, and codes such as (D64), D60, SC2 or T1.
#pragma once

#include <regex>
#include <string>
#include <string_view>

namespace lurafe::wire {

inline bool has_design_code(std::string_view text) {
  static const std::regex code(R"(\((D\d|SC\d|T\d)|\bD\d+\b|\b[Dd][Ee][Ss][Ii][Gg][Nn] \d|\bSC\d|\bT\d)");
  return std::regex_search(std::string(text), code);
}

}  // namespace lurafe::wire
