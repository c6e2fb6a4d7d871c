// SPDX-License-Identifier: Apache-2.0
// Links only where jsoncpp was compiled on this build's C++ standard library: the builder's
// settings are named by std::string (the parser's own calls are virtual, which links anyway).
#include <json/reader.h>

#include <memory>
#include <string>

int main() {
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const std::string text = "{}";
  Json::Value value;
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &value, &errors) ? 0 : 1;
}
