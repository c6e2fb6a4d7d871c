// SPDX-License-Identifier: Apache-2.0
// Links only where jsoncpp was compiled on this build's C++ standard library: the parser takes
// and gives std::string.
#include <json/reader.h>

#include <memory>
#include <string>

int main() {
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  const std::string text = "{}";
  Json::Value value;
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &value, &errors) ? 0 : 1;
}
