// SPDX-License-Identifier: Apache-2.0
#include "emu/pretty_json.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "emu/terminal_style.h"

namespace zurevave_tools {
namespace {

constexpr size_t kLineWidth = 80;  // for arrays of scalars kept on one line

constexpr std::string_view kEventTimeKey = "\"event_time\"";

// Writes an accepted text out as it walks its tokens; the nesting is bounded by kMaxJsonDepth.
class Renderer {
 public:
  Renderer(std::string_view text, const PrettyStyle& style, std::string& out)
      : tokens_(text), style_(style), out_(out) {}

  void Render() {
    Value(tokens_.Next(), 0, 0);
    EndOfLine();
  }

 private:
  // Appends the value that starts with `first`, whose first character goes at `column` of a
  // line indented `indent` levels.
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a level count, then a character count
  void Value(std::string_view first, size_t indent, size_t column) {
    if (first != "{" && first != "[") return Scalar(first);
    const bool object = first == "{";
    if (!object && ArrayFits(column)) return OneLineArray();
    out_ += first;
    const size_t inner = 2 * (indent + 1);
    bool empty = true;
    for (std::string_view token = tokens_.Next(); token != "}" && token != "]";
         token = tokens_.Next()) {
      if (token == ",") {
        out_ += ',';
        continue;
      }
      empty = false;
      NewLine(inner);
      size_t item_column = inner;
      if (object) {
        const std::string_view key = token;
        Styled(key, sgr::kKey);
        out_ += ": ";
        item_column += key.size() + 2;
        tokens_.Next();  // ':'
        token = tokens_.Next();
        if (indent == 0 && key == kEventTimeKey) NoteTime(token);
      }
      Value(token, indent + 1, item_column);
    }
    if (!empty) NewLine(2 * indent);
    out_ += object ? '}' : ']';
  }

  // Tells whether the array whose '[' was just taken, starting at `column`, holds only scalars
  // and fits on the line as [a, b, c]. Looks ahead on a copy of the walk, no further than a line.
  bool ArrayFits(size_t column) const {
    JsonTokens ahead = tokens_;
    size_t end = column + 1;  // after the '['
    bool first = true;
    for (std::string_view token = ahead.Next(); token != "]"; token = ahead.Next()) {
      if (token == ",") continue;
      if (token == "[" || token == "{") return false;
      end += (first ? 0 : 2) + token.size();
      first = false;
      if (end + 1 > kLineWidth) return false;  // with the ']'
    }
    return true;
  }

  void OneLineArray() {
    out_ += '[';
    bool first = true;
    for (std::string_view token = tokens_.Next(); token != "]"; token = tokens_.Next()) {
      if (token == ",") continue;
      if (!first) out_ += ", ";
      first = false;
      Scalar(token);
    }
    out_ += ']';
  }

  void Scalar(std::string_view token) {
    const char lead = token.empty() ? '\0' : token.front();
    Styled(token, lead == '"'                                   ? sgr::kString
                  : lead == '-' || (lead >= '0' && lead <= '9') ? sgr::kNumber
                                                                : sgr::kLiteral);
  }

  void Styled(std::string_view token, const char* colour) {
    if (style_.colour) out_ += colour;
    out_ += token;
    if (style_.colour) out_ += sgr::kReset;
  }

  // The readable form of an event_time goes at the end of its line.
  void NoteTime(std::string_view token) {
    if (!style_.readable_time || token.empty() || token.front() == '"') return;
    const std::string digits(token);
    char* end = nullptr;
    const time_t seconds = static_cast<time_t>(std::strtoll(digits.c_str(), &end, 10));
    tm local{};
    char text[64];
    if (*end != '\0' || localtime_r(&seconds, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local) == 0) {
      return;
    }
    note_ = text;
  }

  void EndOfLine() {
    if (note_.empty()) return;
    out_ += "  ";
    Styled("# " + note_, sgr::kNote);
    note_.clear();
  }

  void NewLine(size_t indent) {
    EndOfLine();
    out_ += '\n';
    out_.append(indent, ' ');
  }

  JsonTokens tokens_;
  const PrettyStyle& style_;
  std::string& out_;
  std::string note_;  // for the end of the current line
};

// Returns the length of the well-formed UTF-8 sequence at text[pos], or 0 if there is none
// (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
size_t Utf8Length(std::string_view text, size_t pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char second_min = 0x80, second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_min = 0xA0;  // overlong
    if (lead == 0xED) second_max = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_min = 0x90;  // overlong
    if (lead == 0xF4) second_max = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - pos < length) return 0;
  if (byte(1) < second_min || byte(1) > second_max) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Tells whether the code point at text[pos], `length` bytes long, would steer a terminal.
bool IsControl(std::string_view text, size_t pos, size_t length) {
  const unsigned char lead = static_cast<unsigned char>(text[pos]);
  if (length == 1) return lead < 0x20 || lead == 0x7F;
  return length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[pos + 1]) < 0xA0;  // C1
}

}  // namespace

std::string Escaped(std::string_view raw) {
  std::string shown;
  for (size_t pos = 0; pos < raw.size();) {
    const size_t length = Utf8Length(raw, pos);
    if (length == 0 || IsControl(raw, pos, length)) {
      const size_t end = pos + (length == 0 ? 1 : length);
      for (; pos < end; ++pos) {
        char hex[5];
        (void)std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(raw[pos]));
        shown += hex;
      }
    } else {
      shown.append(raw, pos, length);
      pos += length;
    }
  }
  return shown;
}

PrettyJson PrettyPrintJson(std::string_view text, const PrettyStyle& style) {
  PrettyJson pretty;
  pretty.error = CheckJson(text, JsonTop::kAnyValue, kMaxJsonDepth, JsonKeys::kRepeatable);
  if (pretty.error) return pretty;
  Renderer(text, style, pretty.text).Render();
  return pretty;
}

PrettyRecord ShowPretty(std::string_view record, const PrettyStyle& style) {
  const bool has_newline = !record.empty() && record.back() == '\n';
  const std::string_view line = has_newline ? record.substr(0, record.size() - 1) : record;
  const PrettyJson pretty = PrettyPrintJson(line, style);
  std::optional<JsonProblem> error = pretty.error;
  if (const size_t line_break = line.find('\n'); !error && line_break != std::string_view::npos) {
    error = JsonProblem{line_break, "line break inside the record"};
  }
  if (!error) return {has_newline ? "" : "no final newline", pretty.text + '\n'};
  return {"not valid JSON (at byte " + std::to_string(error->offset) + ": " +
              Escaped(error->message) + ")",
          Escaped(line) + '\n'};
}

}  // namespace zurevave_tools
