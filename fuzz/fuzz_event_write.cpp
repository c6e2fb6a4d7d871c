// SPDX-License-Identifier: Apache-2.0
// __android_event_write with an id, a path list and a JSON text from the input.
//
// Input: 8 bytes of event id (little-endian; missing bytes read as zero), then the path list, a
// NUL, and the JSON text (to the next NUL). An input of 8 bytes or fewer passes a null path list;
// one without a NUL after the id passes a null JSON text.
//
// Checks the one record that reaches the device against the record built here from the inputs
// (one line: the CRs and LFs of the paths and the body written as spaces), and, when the inputs are
// JSON-clean (each path reads as a JSON string between quotes, and the body between braces reads as
// a JSON object), that the record parses as the JSON object made of the header's members followed
// by the body's. Checks too that the size the entry claims for the record is its length.

#include <cerrno>
#include <ctime>
#include <optional>

#include "fuzz_support.h"
#include "json_check.h"
#include "text_event.h"
#include "zurevave.h"

namespace {

using namespace zurevave_fuzz;

// The text between the first '{' and the last '}'. Without a '{' the body starts at the start
// of the text; without a '}' after the '{' it runs to the end.
std::string_view BodyOf(std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      start = i + 1;
      break;
    }
  }
  size_t end = text.size();
  for (size_t i = text.size(); i > start; --i) {
    if (text[i - 1] == '}') {
      end = i - 1;
      break;
    }
  }
  return text.substr(start, end - start);
}

// JSON whitespace only (or nothing): no member.
bool IsBlank(std::string_view body) {
  for (const char c : body) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// The non-empty runs between commas.
std::vector<std::string> SplitPaths(std::string_view list) {
  std::vector<std::string> paths;
  std::string current;
  for (const char c : list) {
    if (c == ',') {
      if (!current.empty()) paths.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) paths.push_back(current);
  return paths;
}

void CheckJson(const std::string& record, const std::string& id, std::string_view time,
               const std::vector<std::string>& paths, std::string_view body) {
  for (const std::string& path : paths) {
    if (!IsJsonStringText(path)) return;
  }
  const std::string object_text = "{" + std::string(body) + "}";
  if (!IsJsonObjectText(object_text)) return;

  ExpectedObject expected;
  expected.Text("event_id", id);
  expected.Integer("event_time", std::stoll(std::string(time)));
  if (!paths.empty()) expected.Texts("file_path", paths);
  expected.Members(object_text);
  std::string detail;
  FUZZ_CHECK(expected.Matches(record, &detail), detail + "\n  record " + Escaped(record));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RequireNullDevice();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader in(data, size);
  const long event_id = in.Integer<long>();
  const std::string_view rest = in.Rest();
  std::optional<std::string> paths;
  std::optional<std::string> text;
  if (size > sizeof(long)) {
    const size_t nul = rest.find('\0');
    paths = std::string(rest.substr(0, nul));
    if (nul != std::string_view::npos) text = std::string(UpToNul(rest.substr(nul + 1)));
  }

  TakeDeviceWrites();
  errno = EDOM;
  const time_t before = std::time(nullptr);
  const int result = __android_event_write(event_id, paths ? paths->c_str() : nullptr,
                                           text ? text->c_str() : nullptr);
  const time_t after = std::time(nullptr);
  FUZZ_CHECK(errno == EDOM, "errno changed to " + std::to_string(errno));
  FUZZ_CHECK(result == 0, "returned " + std::to_string(result));

  const std::vector<std::string> writes = TakeDeviceWrites();
  FUZZ_CHECK(writes.size() == 1, std::to_string(writes.size()) + " writes to the device");
  const std::string& record = writes[0];
  CheckFraming(record);

  const std::string id = std::to_string(event_id);
  const std::string start = "{" + HeaderStart(id);
  const std::string_view time = DigitsAt(record, start.size());
  FUZZ_CHECK(record.compare(0, start.size(), start) == 0 && IsTimeBetween(time, before, after),
             "header " + Escaped(record));

  std::vector<std::string> path_list = paths ? SplitPaths(*paths) : std::vector<std::string>{};
  for (std::string& path : path_list) path = OneLine(path, false);
  const std::string raw_body(text ? BodyOf(*text) : std::string_view());
  const std::string body = IsBlank(raw_body) ? std::string() : OneLine(raw_body, false);
  std::string expected = start + std::string(time) + ",";
  if (!path_list.empty()) expected += FilePathMember(path_list);
  if (body.empty()) {
    expected.pop_back();  // the closing brace takes the place of the header's last comma
  } else {
    expected += body;
  }
  expected += "}\n";
  FUZZ_CHECK(record == expected, Mismatch(expected, record));
  // The room the entry claims for it: the bound first, never below its length; then, above the
  // stack buffer, exactly its length, so that a record up to the stack buffer's size never takes
  // the heap.
  const zurevave::TextEvent event(event_id, paths ? paths->c_str() : nullptr,
                                  text ? text->c_str() : nullptr);
  const size_t bound = zurevave::TextEventRecordBound(event);
  FUZZ_CHECK(bound >= record.size(), "bounded " + std::to_string(bound) + " bytes for " +
                                         std::to_string(record.size()) + ": " + Escaped(record));
  const size_t claimed = zurevave::TextEventRecordSize(event, std::stoull(std::string(time)));
  FUZZ_CHECK(claimed == record.size(), "claimed " + std::to_string(claimed) + " bytes for " +
                                           std::to_string(record.size()) + ": " + Escaped(record));

  CheckJson(record, id, time, path_list, body);
  return 0;
}
