#include "emu/pretty_json.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace userlog_emu {
namespace {

constexpr size_t kLineWidth = 80;  // for arrays of scalars kept on one line

// A parsed value, pointing into the text it came from.
struct Value {
  enum class Kind { kScalar, kArray, kObject };
  Kind kind = Kind::kScalar;
  std::string_view token;              // a scalar as received
  std::vector<std::string_view> keys;  // an object's keys as received, quotes included
  std::vector<Value> items;            // an array's elements or an object's values
};

// Length of the well-formed UTF-8 sequence that starts at text[pos], or 0 if there is none
// (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
size_t Utf8Length(std::string_view text, size_t pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  unsigned char lead = byte(0);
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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Recursive descent over the text; the first failure is kept and ends the parse.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  bool ParseText(Value& root) {
    if (!ParseValue(root, 0)) return false;
    SkipSpace();
    if (AtEnd()) return true;
    return Fail(StartsValue(Peek()) ? "more than one value" : "extra text after the value");
  }

  const JsonError& error() const { return *error_; }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

  bool Consume(char c) {
    if (AtEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool Fail(std::string reason) { return FailAt(pos_, std::move(reason)); }
  bool FailAt(size_t offset, std::string reason) {
    if (!error_) error_ = JsonError{offset, std::move(reason)};
    return false;
  }

  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) {
      ++pos_;
    }
  }

  static bool StartsValue(char c) {
    return c == '{' || c == '[' || c == '"' || c == '-' || IsDigit(c) || c == 't' || c == 'f' ||
           c == 'n';
  }

  bool ParseValue(Value& value, int depth) {
    SkipSpace();
    switch (Peek()) {
      case '{':
      case '[':
        return ParseContainer(value, depth);
      case '"':
        return ParseString(value.token);
      case 't':
        return ParseWord("true", value.token);
      case 'f':
        return ParseWord("false", value.token);
      case 'n':
        return ParseWord("null", value.token);
      default:
        if (Peek() == '-' || IsDigit(Peek())) return ParseNumber(value.token);
        return Fail("expected a value");
    }
  }

  // An object or array, from its opening bracket on; `depth` containers enclose it.
  bool ParseContainer(Value& value, int depth) {
    if (depth >= kMaxJsonDepth) {
      return Fail("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    bool object = text_[pos_++] == '{';
    char close = object ? '}' : ']';
    value.kind = object ? Value::Kind::kObject : Value::Kind::kArray;
    SkipSpace();
    if (Consume(close)) return true;
    while (true) {
      if (object) {
        if (Peek() != '"') return Fail("expected a key (a string)");
        if (!ParseString(value.keys.emplace_back())) return false;
        SkipSpace();
        if (!Consume(':')) return Fail("expected ':'");
      }
      if (!ParseValue(value.items.emplace_back(), depth + 1)) return false;
      SkipSpace();
      if (Consume(close)) return true;
      if (!Consume(',')) return Fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
      SkipSpace();
      if (Peek() == close) return Fail("trailing comma");
    }
  }

  bool ParseString(std::string_view& token) {
    size_t start = pos_++;
    while (!AtEnd()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        token = text_.substr(start, ++pos_ - start);
        return true;
      }
      if (c < 0x20) return Fail("raw control byte in a string");
      if (c == '\\') {
        if (!ParseEscape()) return false;
        continue;
      }
      size_t length = Utf8Length(text_, pos_);
      if (length == 0) return Fail("invalid UTF-8 in a string");
      pos_ += length;
    }
    return FailAt(start, "unterminated string");
  }

  // A backslash and what follows it inside a string.
  bool ParseEscape() {
    size_t start = pos_++;
    char c = Peek();
    if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' ||
        c == 't') {
      ++pos_;
      return true;
    }
    if (c != 'u') return FailAt(start, "bad escape");
    ++pos_;
    for (int i = 0; i < 4; ++i) {
      if (!IsHexDigit(Peek())) return FailAt(start, "bad \\u escape: expected 4 hex digits");
      ++pos_;
    }
    return true;
  }

  bool ParseNumber(std::string_view& token) {
    size_t start = pos_;
    Consume('-');
    if (Consume('0')) {
      if (IsDigit(Peek())) return Fail("leading zero in a number");
    } else if (!SkipDigits()) {
      return Fail("expected a digit");
    }
    if (Consume('.') && !SkipDigits()) return Fail("expected a digit after '.'");
    if (Consume('e') || Consume('E')) {
      if (!Consume('+')) Consume('-');
      if (!SkipDigits()) return Fail("expected a digit in the exponent");
    }
    token = text_.substr(start, pos_ - start);
    return true;
  }

  // Skips one or more digits; false if there is none.
  bool SkipDigits() {
    size_t start = pos_;
    while (IsDigit(Peek())) ++pos_;
    return pos_ > start;
  }

  bool ParseWord(std::string_view word, std::string_view& token) {
    if (text_.substr(pos_, word.size()) != word) return Fail("expected a value");
    token = text_.substr(pos_, word.size());
    pos_ += word.size();
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::optional<JsonError> error_;
};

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
  bool object = value.kind == Value::Kind::kObject;
  out += object ? '{' : '[';
  if (!object && FitsOnOneLine(value, column)) {
    for (size_t i = 0; i < value.items.size(); ++i) {
      if (i > 0) out += ", ";
      out += value.items[i].token;
    }
  } else if (!value.items.empty()) {
    size_t inner = 2 * (indent + 1);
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

// Whether the code point at text[pos], `length` bytes long, would steer a terminal.
bool IsControl(std::string_view text, size_t pos, size_t length) {
  unsigned char lead = static_cast<unsigned char>(text[pos]);
  if (length == 1) return lead < 0x20 || lead == 0x7F;
  return length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[pos + 1]) < 0xA0;  // C1
}

// `raw` on one line: control characters and bytes that are not UTF-8 as \xNN.
std::string Escaped(std::string_view raw) {
  std::string shown;
  for (size_t pos = 0; pos < raw.size();) {
    size_t length = Utf8Length(raw, pos);
    if (length == 0 || IsControl(raw, pos, length)) {
      size_t end = pos + (length == 0 ? 1 : length);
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

}  // namespace

PrettyJson PrettyPrintJson(std::string_view text) {
  Parser parser(text);
  Value root;
  if (!parser.ParseText(root)) return {"", parser.error()};
  PrettyJson pretty;
  Render(root, 0, 0, pretty.text);
  return pretty;
}

std::string PrettyRecord(std::string_view record) {
  bool has_newline = !record.empty() && record.back() == '\n';
  std::string_view line = has_newline ? record.substr(0, record.size() - 1) : record;
  PrettyJson pretty = PrettyPrintJson(line);
  std::optional<JsonError> error = pretty.error;
  if (!error && line.find('\n') != std::string_view::npos) {
    error = JsonError{line.find('\n'), "line break inside the record"};
  }
  if (!error && !has_newline) error = JsonError{record.size(), "no final newline"};
  if (!error) return pretty.text + '\n';
  return "!! not valid JSON (at byte " + std::to_string(error->offset) + ": " + error->reason +
         ")\n" + Escaped(line) + '\n';
}

}  // namespace userlog_emu
