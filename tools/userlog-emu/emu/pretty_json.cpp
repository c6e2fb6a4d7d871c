// SPDX-License-Identifier: Apache-2.0
#include "emu/pretty_json.h"

#include <cstdio>
#include <vector>

namespace userlog_emu {
namespace {

using zurevave_tools::JsonProblem;
using zurevave_tools::JsonTokens;

constexpr size_t kLineWidth = 80;  // for arrays of scalars kept on one line

// A value of an accepted text, pointing into that text.
struct Value {
  enum class Kind { kScalar, kArray, kObject };
  Kind kind = Kind::kScalar;
  std::string_view token;              // a scalar as received
  std::vector<std::string_view> keys;  // an object's keys as received, quotes included
  std::vector<Value> items;            // an array's elements or an object's values
};

// Builds the value that starts with `first`. The text is accepted and at most kMaxJsonDepth
// deep, so there is no error to find and the recursion is bounded.
Value Build(JsonTokens& tokens, std::string_view first) {
  Value value;
  if (first != "{" && first != "[") {
    value.token = first;
    return value;
  }
  const bool object = first == "{";
  value.kind = object ? Value::Kind::kObject : Value::Kind::kArray;
  for (std::string_view token = tokens.Next(); token != "}" && token != "]";
       token = tokens.Next()) {
    if (token == ",") continue;
    if (object) {
      value.keys.push_back(token);
      tokens.Next();  // ':'
      token = tokens.Next();
    }
    value.items.push_back(Build(tokens, token));
  }
  return value;
}

// Whether `array`, starting at `column`, fits on the line as [a, b, c].
bool FitsOnOneLine(const Value& array, size_t column) {
  size_t end = column + 1;  // after the '['
  for (size_t i = 0; i < array.items.size(); ++i) {
    const Value& item = array.items[i];
    if (item.kind != Value::Kind::kScalar) return false;
    end += (i > 0 ? 2 : 0) + item.token.size();
    if (end + 1 > kLineWidth) return false;  // with the ']'
  }
  return true;
}

// Appends `value`, whose first character goes at `column` of a line indented `indent` levels.
void Render(const Value& value, size_t indent, size_t column, std::string& out) {
  if (value.kind == Value::Kind::kScalar) {
    out += value.token;
    return;
  }
  const bool object = value.kind == Value::Kind::kObject;
  out += object ? '{' : '[';
  if (!object && FitsOnOneLine(value, column)) {
    for (size_t i = 0; i < value.items.size(); ++i) {
      if (i > 0) out += ", ";
      out += value.items[i].token;
    }
  } else if (!value.items.empty()) {
    const size_t inner = 2 * (indent + 1);
    for (size_t i = 0; i < value.items.size(); ++i) {
      out += i > 0 ? ",\n" : "\n";
      out.append(inner, ' ');
      size_t item_column = inner;
      if (object) {
        out += value.keys[i];
        out += ": ";
        item_column += value.keys[i].size() + 2;
      }
      Render(value.items[i], indent + 1, item_column, out);
    }
    out += '\n';
    out.append(2 * indent, ' ');
  }
  out += object ? '}' : ']';
}

// Length of the well-formed UTF-8 sequence that starts at text[pos], or 0 if there is none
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

// Whether the code point at text[pos], `length` bytes long, would steer a terminal.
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
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(raw[pos]));
        shown += hex;
      }
    } else {
      shown.append(raw, pos, length);
      pos += length;
    }
  }
  return shown;
}

PrettyJson PrettyPrintJson(std::string_view text) {
  PrettyJson pretty;
  pretty.error = zurevave_tools::CheckJson(text, zurevave_tools::JsonTop::kAnyValue, kMaxJsonDepth);
  if (pretty.error) return pretty;
  JsonTokens tokens(text);
  Render(Build(tokens, tokens.Next()), 0, 0, pretty.text);
  return pretty;
}

PrettyRecord ShowPretty(std::string_view record) {
  const bool has_newline = !record.empty() && record.back() == '\n';
  const std::string_view line = has_newline ? record.substr(0, record.size() - 1) : record;
  PrettyJson pretty = PrettyPrintJson(line);
  std::optional<JsonProblem> error = pretty.error;
  if (!error && line.find('\n') != std::string_view::npos) {
    error = JsonProblem{line.find('\n'), "line break inside the record"};
  }
  if (!error && !has_newline) error = JsonProblem{record.size(), "no final newline"};
  if (!error) return {"", pretty.text + '\n'};
  return {"not valid JSON (at byte " + std::to_string(error->offset) + ": " +
              Escaped(error->message) + ")",
          Escaped(line) + '\n'};
}

}  // namespace userlog_emu
