// SPDX-License-Identifier: Apache-2.0
// JSON texts in the tools: checked by the platform's JSON parser, jsoncpp (in its strict mode,
// with the rules of RFC 8259 that it lets through checked here), then taken token by token as
// they were written.
//
// A record is shown and passed on exactly as it was written, so nothing here goes through
// parsed values: parsed values re-spell what they hold (1.50 becomes 1.5, 1e3 becomes 1000,
// "\u00e9" becomes "é"), and a writer re-escapes strings. The check decides whether a text is
// JSON and where it fails; once it has accepted a text, telling its tokens apart needs only to
// know where strings end, which is what JsonTokens does.

#ifndef ZUREVAVE_TOOLS_COMMON_JSON_TEXT_H_
#define ZUREVAVE_TOOLS_COMMON_JSON_TEXT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zurevave_tools {

// Why a text was refused: the byte where the parser stopped (counted from 0; the text's size
// when it ended too early) and the parser's own message, without its exception id and position.
struct JsonProblem {  // NOLINT(bugprone-exception-escape): the implicit moves only move strings,
                      // which do not throw
  size_t offset;
  std::string message;
};

enum class JsonTop { kAnyValue, kObject };
// Whether an object may name a member twice: RFC 8259 allows it, but what reads the text then
// takes either value.
enum class JsonKeys { kRepeatable, kUnique };

// Checks that `text` is exactly one JSON value (RFC 8259: UTF-8, white space allowed around
// it), an object when `top` says so, with objects and arrays nested at most `max_depth` deep
// (and never deeper than 512, the bound of the parser's own stack).
std::optional<JsonProblem> CheckJson(std::string_view text, JsonTop top, size_t max_depth,
                                     JsonKeys keys);

// The tokens of a text that CheckJson accepted (or of its part before the problem it found),
// as spelled in it: one of { } [ ] , : or a whole string (quotes included), number or literal.
// White space between tokens is skipped.
class JsonTokens {
 public:
  explicit JsonTokens(std::string_view text) : text_(text) {}

  // The next token; empty at the end of the text.
  std::string_view Next();
  // Where the token that Next() returned last begins.
  size_t offset() const { return start_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  size_t start_ = 0;
};

// Returns a text that CheckJson accepted without the white space outside its strings: one line.
std::string CompactJson(std::string_view text);

}  // namespace zurevave_tools

#endif  // ZUREVAVE_TOOLS_COMMON_JSON_TEXT_H_
