#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace userlog_emu {

// Deepest nesting of objects and arrays a value may have; deeper counts as invalid.
constexpr int kMaxJsonDepth = 64;

struct JsonError {
  size_t offset;       // byte where the problem was found, counted from 0
  std::string reason;  // e.g. "expected ',' or '}'"
};

struct PrettyJson {
  std::string text;                // the value spread over lines, when valid; no final newline
  std::optional<JsonError> error;  // the first problem, when not
};

// Checks that `text` is exactly one JSON value (RFC 8259, UTF-8, whitespace around it allowed)
// and renders it with two-space indentation. Keys, strings and numbers are copied as received;
// an array of scalars stays on one line when that line fits in 80 columns.
PrettyJson PrettyPrintJson(std::string_view text);

// A record as --pretty shows it, ending in a newline. A record must be one JSON value on one
// line followed by its newline. If it is, the value is rendered; if not, a line
// "!! not valid JSON (at byte N: REASON)" comes first, then the record as received on one line,
// its final newline left off and control bytes and invalid UTF-8 shown as \xNN.
std::string PrettyRecord(std::string_view record);

}  // namespace userlog_emu
