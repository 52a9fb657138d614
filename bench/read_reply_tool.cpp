// Reads one service reply from a file as a record and writes nothing: the process side of the reply
// reading benchmark. Usage: lurafe_read_reply polygons|response <file>
#include <fstream>
#include <iterator>
#include <string>

#include "cloud/results.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[2], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string kind = argv[1];
  if (kind == "polygons") return lurafe::cloud::parse_polygons_json(text) ? 0 : 1;
  if (kind == "response") return lurafe::cloud::parse_read_response_json(text) ? 0 : 1;
  return 2;
}
