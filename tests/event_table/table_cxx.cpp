// SPDX-License-Identifier: Apache-2.0
// The event table (events.txt) through the C++ event object: the texts with their NULs, the
// paths as the const char* setFilePath takes.
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "zurevave.h"

namespace {

// The line's fields, their escapes decoded.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\t') {
      fields.emplace_back();
    } else if (line[i] == '\\' && i + 1 < line.size()) {
      const char c = line[++i];
      fields.back() += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c == '0' ? '\0' : c;
    } else {
      fields.back() += line[i];
    }
  }
  return fields;
}

}  // namespace

int main(int argc, char** argv) {
  std::ifstream table(argc == 2 ? argv[1] : "");
  if (!table) {
    std::cerr << "usage: " << argv[0] << " TABLE\n";
    return 2;
  }
  std::unique_ptr<VaziridORI::ZurEvave> event;
  std::string line;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = Fields(line);
    const std::string& op = fields[0];
    if (op == "event") {
      event = std::make_unique<VaziridORI::ZurEvave>(std::stol(fields[1]));
    } else if (op == "report") {
      VaziridORI::Kelvane::report(*event);
    } else if (op == "path") {
      event->setFilePath(fields[1].c_str());
    } else if (op == "string") {
      event->putString(fields[1], fields[2]);
    } else if (op == "int") {
      event->putInt(fields[1], std::stoi(fields[2]));
    } else if (op == "long") {
      event->putLong(fields[1], std::stol(fields[2]));
    } else if (op == "strings") {
      std::vector<std::string> values(fields.begin() + 2, fields.end());
      event->putStringArray(fields[1], values);
    } else if (op == "ints") {
      std::vector<int> values;
      for (size_t i = 2; i < fields.size(); ++i) values.push_back(std::stoi(fields[i]));
      event->putIntArray(fields[1], values);
    } else if (op == "longs") {
      std::vector<long> values;  // NOLINT(google-runtime-int): putLongArray's element type
      for (size_t i = 2; i < fields.size(); ++i) values.push_back(std::stol(fields[i]));
      event->putLongArray(fields[1], values);
    } else {
      std::cerr << argv[1] << ": no operation " << op << "\n";
      return 2;
    }
  }
  return 0;
}
