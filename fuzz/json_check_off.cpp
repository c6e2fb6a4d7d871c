// SPDX-License-Identifier: Apache-2.0
// The JSON checks left out, for a build without a JSON parser (the platform's fuzz modules, whose
// tree has nlohmann-json under no name checked here): no text reads as JSON, so the targets make
// none of the checks that parse a record, and every other check stays.

#include "json_check.h"

namespace zurevave_fuzz {

bool IsJsonStringText(std::string_view) { return false; }
bool IsJsonObjectText(std::string_view) { return false; }

struct ExpectedObject::State {};
ExpectedObject::ExpectedObject() = default;
ExpectedObject::~ExpectedObject() = default;
ExpectedObject::ExpectedObject(ExpectedObject&&) noexcept = default;
ExpectedObject& ExpectedObject::operator=(ExpectedObject&&) noexcept = default;
void ExpectedObject::Text(std::string_view, std::string_view) {}
void ExpectedObject::Texts(std::string_view, const std::vector<std::string>&) {}
void ExpectedObject::Integer(std::string_view, int64_t) {}
void ExpectedObject::Integers(std::string_view, const std::vector<int64_t>&) {}
void ExpectedObject::Members(std::string_view) {}
// Never reached, since nothing reads as JSON; fails if it is.
bool ExpectedObject::Matches(std::string_view, std::string* detail) const {
  *detail = "this build has no JSON parser";
  return false;
}

}  // namespace zurevave_fuzz
