// SPDX-License-Identifier: Apache-2.0
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace zurevave_fuzz {

void Fail(const char* file, int line, const char* condition, const std::string& detail) {
  std::fprintf(stderr, "\n==== invariant failed at %s:%d: %s\n%s\n\n", file, line, condition,
               detail.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\x%02x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Mismatch(std::string_view expected, std::string_view actual) {
  return "expected " + Escaped(expected) + "\n  actual " + Escaped(actual);
}

std::string_view DigitsAt(std::string_view text, size_t offset) {
  if (offset > text.size()) return {};
  size_t end = offset;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return text.substr(offset, end - offset);
}

bool IsTimeBetween(std::string_view digits, time_t before, time_t after) {
  if (digits.empty() || digits.size() > 19 || (digits.size() > 1 && digits[0] == '0')) {
    return false;
  }
  long long value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value >= before && value <= after;
}

std::string HeaderStart(std::string_view eventId) {
  std::string text = "\"event_id\":\"";
  text += eventId;
  text += "\",\"event_time\":";
  return text;
}

std::string FilePathMember(const std::vector<std::string>& paths) {
  std::string text = "\"file_path\":[";
  bool first = true;
  for (const std::string& path : paths) {
    if (path.empty() || path[0] == '\0') continue;
    if (!first) text += ',';
    first = false;
    text += '"';
    text += path;
    text += '"';
  }
  text += "],";
  return text;
}

std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

std::string OneLine(std::string_view text, bool nul) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r' || (nul && c == '\0')) c = ' ';
  }
  return line;
}

void CheckFraming(std::string_view record) {
  constexpr std::string_view kOpening = "{\"event_id\":\"";
  FUZZ_CHECK(record.substr(0, kOpening.size()) == kOpening, "record " + Escaped(record));
  FUZZ_CHECK(record.size() >= 2 && record.substr(record.size() - 2) == "}\n",
             "record " + Escaped(record));
  FUZZ_CHECK(record.find_first_of(std::string_view("\0\r", 2)) == std::string_view::npos &&
                 record.find('\n') == record.size() - 1,
             "record " + Escaped(record));
}

}  // namespace zurevave_fuzz
