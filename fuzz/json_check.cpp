// SPDX-License-Identifier: Apache-2.0
#include "json_check.h"

#include <nlohmann/json.hpp>

namespace zurevave_fuzz {

using nlohmann::json;

namespace {

std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

std::string StringOf(std::string_view text) { return json::parse(Quoted(text)).get<std::string>(); }

}  // namespace

bool IsJsonStringText(std::string_view text) { return json::accept(Quoted(text)); }

bool IsJsonObjectText(std::string_view text) {
  if (!json::accept(text)) return false;
  return json::parse(text).is_object();
}

struct ExpectedObject::State {
  json object = json::object();
};

ExpectedObject::ExpectedObject() : state_(std::make_unique<State>()) {}
ExpectedObject::~ExpectedObject() = default;
ExpectedObject::ExpectedObject(ExpectedObject&&) noexcept = default;
ExpectedObject& ExpectedObject::operator=(ExpectedObject&&) noexcept = default;

void ExpectedObject::Text(std::string_view key, std::string_view value) {
  state_->object[StringOf(key)] = StringOf(value);
}

void ExpectedObject::Texts(std::string_view key, const std::vector<std::string>& values) {
  json array = json::array();
  for (const std::string& value : values) array.push_back(StringOf(value));
  state_->object[StringOf(key)] = std::move(array);
}

void ExpectedObject::Integer(std::string_view key, int64_t value) {
  state_->object[StringOf(key)] = value;
}

void ExpectedObject::Integers(std::string_view key, const std::vector<int64_t>& values) {
  state_->object[StringOf(key)] = values;
}

void ExpectedObject::Members(std::string_view object) {
  json parsed = json::parse(object);
  for (auto& [key, value] : parsed.items()) state_->object[key] = std::move(value);
}

bool ExpectedObject::Matches(std::string_view record, std::string* detail) const {
  if (!json::accept(record)) {
    *detail = "the record is not JSON";
    return false;
  }
  const json actual = json::parse(record);
  if (actual == state_->object) return true;
  *detail = "expected " + state_->object.dump(-1, ' ', true, json::error_handler_t::replace) +
            "\n  parsed " + actual.dump(-1, ' ', true, json::error_handler_t::replace);
  return false;
}

}  // namespace zurevave_fuzz
