// SPDX-License-Identifier: Apache-2.0
#include <cstring>

#include "errno_preserver.h"
#include "log_device.h"
#include "record_format.h"
#include "text_event.h"
#include "zurevave.h"

namespace {

std::string_view TextOrEmpty(const char* text) {
  return text == nullptr ? std::string_view() : std::string_view(text);
}

// The text between the first '{' and the last '}'; from the first '{' (or the start) to the end
// when no '}' follows it.
std::string_view BodyOf(std::string_view json) {
  // Most texts open with their brace: no search for it then.
  const size_t open = !json.empty() && json.front() == '{' ? 0 : json.find('{');
  const size_t start = open == std::string_view::npos ? 0 : open + 1;
  const size_t close = json.rfind('}');
  if (close == std::string_view::npos || close < start) return json.substr(start);
  return json.substr(start, close - start);
}

}  // namespace

extern "C" void write_event(const char* record) {
  if (record == nullptr) return;
  const zurevave::ErrnoPreserver keep_errno;
  zurevave::DeliverRecord(std::string_view(record));
}

std::vector<std::string> getFilePath(const char* list) {
  std::vector<std::string> paths;
  zurevave::ForEachCommaSeparated(TextOrEmpty(list),
                                  [&](std::string_view path) { paths.emplace_back(path); });
  return paths;
}

// Flattened: every call in it whose code is in sight, VorAdaDaduz::Write and the device writer's
// path of a held descriptor included, is inlined, so that no call frame but the entry's own is
// open across the write's system call. Each such frame costs a mispredicted return after it,
// and the compiler, left to itself, keeps both out of line here (the device writer has a second
// caller in this file).
extern "C" [[gnu::flatten]] int __android_event_write(long eventId, const char* filePaths,
                                                      const char* json) {
  const zurevave::ErrnoPreserver keep_errno;
  VaziridORI::VorAdaDaduz::Write({eventId, TextOrEmpty(filePaths), BodyOf(TextOrEmpty(json))});
  return 0;
}
