// SPDX-License-Identifier: Apache-2.0
#include "common/json_text.h"

#include <nlohmann/json.hpp>

namespace zurevave_tools {
namespace {

using Json = nlohmann::json;

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsPunctuation(char c) {
  return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':';
}

// nlohmann's what() reads "[json.exception.parse_error.101] parse error at line 1, column 2:
// syntax error ..."; the byte offset says where, so only the part after the position is kept.
std::string ParserMessage(const std::string& what) {
  const size_t column = what.find(", column ");
  const size_t colon = column == std::string::npos ? column : what.find(": ", column);
  if (colon != std::string::npos) return what.substr(colon + 2);
  const size_t id_end = what.find("] ");
  return id_end == std::string::npos ? what : what.substr(id_end + 2);
}

// Follows the parse only as far as it needs to: the kind of the first value and the depth.
class Checker : public nlohmann::json_sax<Json> {
 public:
  explicit Checker(size_t max_depth) : max_depth_(max_depth) {}

  bool null() override { return Scalar(); }
  bool boolean(bool) override { return Scalar(); }
  bool number_integer(number_integer_t) override { return Scalar(); }
  bool number_unsigned(number_unsigned_t) override { return Scalar(); }
  bool number_float(number_float_t, const string_t&) override { return Scalar(); }
  bool string(string_t&) override { return Scalar(); }
  bool binary(binary_t&) override { return Scalar(); }
  bool key(string_t&) override { return true; }
  bool start_object(std::size_t) override { return Open(true); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& error) override {
    // `position` counts the bytes read, the failing one (or the end of the text) included.
    problem_ = JsonProblem{position == 0 ? 0 : position - 1, ParserMessage(error.what())};
    return false;
  }

  bool too_deep() const { return too_deep_; }
  bool top_is_object() const { return top_is_object_; }
  std::optional<JsonProblem>& problem() { return problem_; }

 private:
  bool Scalar() {
    seen_value_ = true;
    return true;
  }
  bool Open(bool object) {
    if (!seen_value_) top_is_object_ = object;
    seen_value_ = true;
    too_deep_ = ++depth_ > max_depth_;
    return !too_deep_;
  }
  bool Close() {
    --depth_;
    return true;
  }

  size_t max_depth_;
  size_t depth_ = 0;
  bool seen_value_ = false;
  bool top_is_object_ = false;
  bool too_deep_ = false;
  std::optional<JsonProblem> problem_;
};

// Where the first container deeper than `max_depth` opens, in a text accepted up to there.
size_t DepthLimitOffset(std::string_view text, size_t max_depth) {
  JsonTokens tokens(text);
  size_t depth = 0;
  for (std::string_view token = tokens.Next(); !token.empty(); token = tokens.Next()) {
    if (token == "{" || token == "[") {
      if (++depth > max_depth) return tokens.offset();
    } else if (token == "}" || token == "]") {
      --depth;
    }
  }
  return text.size();
}

}  // namespace

std::optional<JsonProblem> CheckJson(std::string_view text, JsonTop top, size_t max_depth) {
  // nlohmann skips a UTF-8 byte order mark, but a record that starts with one is not one JSON
  // text on its own: whatever takes the text further would keep the three bytes.
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    return JsonProblem{0, "a byte order mark before the value"};
  Checker checker(max_depth);
  if (Json::sax_parse(text.begin(), text.end(), &checker)) {
    if (top == JsonTop::kObject && !checker.top_is_object()) {
      const size_t first = text.find_first_not_of(" \t\n\r");
      return JsonProblem{first, "the value is not an object"};
    }
    return std::nullopt;
  }
  if (checker.too_deep()) {
    return JsonProblem{DepthLimitOffset(text, max_depth),
                       "nested deeper than " + std::to_string(max_depth) + " levels"};
  }
  if (checker.problem()) return std::move(checker.problem());
  return JsonProblem{0, "not JSON"};
}

std::string_view JsonTokens::Next() {
  while (pos_ < text_.size() && IsWhiteSpace(text_[pos_])) ++pos_;
  start_ = pos_;
  if (pos_ >= text_.size()) return {};
  if (IsPunctuation(text_[pos_])) {
    ++pos_;
  } else if (text_[pos_] == '"') {
    // In accepted text a backslash always starts an escape, so skipping the byte after it is
    // enough to find the closing quote.
    for (++pos_; pos_ < text_.size() && text_[pos_] != '"'; ++pos_) {
      if (text_[pos_] == '\\') ++pos_;
    }
    pos_ = std::min(pos_ + 1, text_.size());
  } else {
    while (pos_ < text_.size() && !IsWhiteSpace(text_[pos_]) && !IsPunctuation(text_[pos_])) {
      ++pos_;
    }
  }
  return text_.substr(start_, pos_ - start_);
}

std::string CompactJson(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  JsonTokens tokens(text);
  for (std::string_view token = tokens.Next(); !token.empty(); token = tokens.Next()) {
    compact += token;
  }
  return compact;
}

}  // namespace zurevave_tools
