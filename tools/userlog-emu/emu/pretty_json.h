// SPDX-License-Identifier: Apache-2.0
// The --pretty view of records: each one indented for reading, or marked when it is not one
// JSON value on one line.
//
// The tools' JSON check decides validity and where a record fails (common/json_text.h); a
// member named twice is still JSON here, as RFC 8259 has it. The layout is done here, in one
// pass over the accepted text's tokens, because the view must show every key, string and number
// exactly as it was received, which parsed values do not (see json_text.h).

#ifndef ZUREVAVE_TOOLS_USERLOG_EMU_EMU_PRETTY_JSON_H_
#define ZUREVAVE_TOOLS_USERLOG_EMU_EMU_PRETTY_JSON_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.h"

namespace zurevave_tools {

// Deepest nesting of objects and arrays the view indents; deeper is shown as not valid.
constexpr size_t kMaxJsonDepth = 64;

// How the view is dressed: colours for a terminal, and a readable form of the record's
// "event_time" (local time, as TZ says) after its value.
struct PrettyStyle {
  bool colour = false;
  bool readable_time = false;
};

struct PrettyJson {
  std::string text;                  // the value spread over lines, when valid; no final newline
  std::optional<JsonProblem> error;  // the parser's first problem, when not
};

// Checks that `text` is exactly one JSON value and renders it with two-space indentation.
// Keys, strings and numbers are copied as received; an array of scalars stays on one line when
// that line fits in 80 columns (colours not counted).
PrettyJson PrettyPrintJson(std::string_view text, const PrettyStyle& style = {});

// A record as --pretty shows it. A record must be one JSON value on one line followed by its
// newline: if it is, `text` is the value rendered, ending in a newline; if only the newline is
// missing, the same with `mark` "no final newline"; otherwise `mark` says "not valid JSON (at
// byte N: REASON)" and `text` is the record as received on one line, its final newline left off
// and control bytes and invalid UTF-8 shown as \xNN, then a newline.
struct PrettyRecord {
  std::string mark;  // empty when the record is valid
  std::string text;
};
PrettyRecord ShowPretty(std::string_view record, const PrettyStyle& style = {});

// `raw` on one line: control characters and bytes that are not UTF-8 as \xNN.
std::string Escaped(std::string_view raw);

}  // namespace zurevave_tools

#endif  // ZUREVAVE_TOOLS_USERLOG_EMU_EMU_PRETTY_JSON_H_
