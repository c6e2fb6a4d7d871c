// SPDX-License-Identifier: Apache-2.0
// getFilePath on a comma-separated list from the input.
//
// Input: the list, up to the first NUL. An empty input passes a null list.
//
// Checks that every path is non-empty and holds no comma, and that the paths joined with commas
// give back the list with its comma runs collapsed to one and its leading and trailing commas
// removed: together, that the list is split at its commas and nowhere else, losing nothing.

#include "fuzz_support.h"
#include "zurevave.h"

namespace {

using namespace zurevave_fuzz;

std::string CollapseCommas(std::string_view list) {
  std::string out;
  bool comma_pending = false;
  for (const char c : list) {
    if (c == ',') {
      comma_pending = !out.empty();
      continue;
    }
    if (comma_pending) out += ',';
    comma_pending = false;
    out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader in(data, size);
  const std::string list(UpToNul(in.Rest()));
  const std::vector<std::string> paths = getFilePath(size == 0 ? nullptr : list.c_str());

  std::string joined;
  for (const std::string& path : paths) {
    FUZZ_CHECK(!path.empty(), "empty path from " + Escaped(list));
    FUZZ_CHECK(path.find(',') == std::string::npos, "comma in " + Escaped(path));
    if (!joined.empty()) joined += ',';
    joined += path;
  }
  const std::string expected = CollapseCommas(list);
  FUZZ_CHECK(joined == expected, "list " + Escaped(list) + "\n  " + Mismatch(expected, joined));
  FUZZ_CHECK(TakeDeviceWrites().empty(), "splitting a list wrote to the device");
  return 0;
}
