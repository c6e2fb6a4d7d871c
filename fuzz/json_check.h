// SPDX-License-Identifier: Apache-2.0
// JSON checks for the fuzz targets. The JSON parser lives in json_check.cpp alone, which is built
// without coverage instrumentation, so that libFuzzer steers by the library's branches and the
// targets' own, not by the parser's.

#ifndef ZUREVAVE_FUZZ_JSON_CHECK_H_
#define ZUREVAVE_FUZZ_JSON_CHECK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zurevave_fuzz {

// Whether `text` between two quotes reads as one JSON string.
bool IsJsonStringText(std::string_view text);

// Whether `text` reads as one JSON object.
bool IsJsonObjectText(std::string_view text);

// The JSON object a record should parse as, set member by member in the record's order. Keys and
// text values are given as JSON string texts (what goes between the quotes; see
// IsJsonStringText). A member whose key was set before replaces the earlier one, as a parser keeps
// the last of duplicate keys.
class ExpectedObject {
 public:
  ExpectedObject();
  ~ExpectedObject();
  ExpectedObject(ExpectedObject&&) noexcept;
  ExpectedObject& operator=(ExpectedObject&&) noexcept;

  void Text(std::string_view key, std::string_view value);
  void Texts(std::string_view key, const std::vector<std::string>& values);
  void Integer(std::string_view key, int64_t value);
  void Integers(std::string_view key, const std::vector<int64_t>& values);
  // Every member of `object` (a text for which IsJsonObjectText holds), in order.
  void Members(std::string_view object);

  // Whether `record` parses as this object; when not, `detail` says how it differs.
  bool Matches(std::string_view record, std::string* detail) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zurevave_fuzz

#endif  // ZUREVAVE_FUZZ_JSON_CHECK_H_
