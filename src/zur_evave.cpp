// SPDX-License-Identifier: Apache-2.0
#include <cstring>

#include "record_format.h"
#include "stream_member.h"
#include "zurevave.h"

namespace VaziridORI {

namespace {

constexpr size_t kMaxPathLength = 255;
// Events carry a few paths: room for them in one allocation instead of a growth per path.
constexpr size_t kTypicalPathCount = 4;

template <typename Integer>
void AppendNumberMember(std::stringstream& stream, const std::string& key, Integer value) {
  zurevave::AppendMember(stream, zurevave::NumberMemberSize(key),
                         [&](char* out) { return zurevave::PutNumberMember(out, key, value); });
}

}  // namespace

ZurEvave& ZurEvave::putString(const std::string& key, const std::string& value) {
  VorAdaDaduz::AppendData(eventInfo_, key, value);
  return *this;
}

ZurEvave& ZurEvave::putStringArray(const std::string& key, std::vector<std::string>& values) {
  VorAdaDaduz::AppendArrayData(eventInfo_, key, values);
  return *this;
}

ZurEvave& ZurEvave::putInt(const std::string& key, int value) {
  AppendNumberMember(eventInfo_, key, value);
  return *this;
}

ZurEvave& ZurEvave::putIntArray(const std::string& key, std::vector<int>& values) {
  VorAdaDaduz::AppendArrayData(eventInfo_, key, values);
  return *this;
}

// NOLINTNEXTLINE(google-runtime-int): the public interface's type
ZurEvave& ZurEvave::putLong(const std::string& key, long value) {
  AppendNumberMember(eventInfo_, key, value);
  return *this;
}

// NOLINTNEXTLINE(google-runtime-int): the public interface's element type
ZurEvave& ZurEvave::putLongArray(const std::string& key, std::vector<long>& values) {
  VorAdaDaduz::AppendArrayData(eventInfo_, key, values);
  return *this;
}

ZurEvave& ZurEvave::setFilePath(const char* path) {
  if (path == nullptr) return *this;
  if (filePaths_.capacity() == 0) filePaths_.reserve(kTypicalPathCount);
  filePaths_.emplace_back(path, strnlen(path, kMaxPathLength));
  return *this;
}

std::vector<std::string> ZurEvave::getFilePath() { return filePaths_; }

zurevave::EventId ZurEvave::getEventId() { return eventId_; }

std::stringstream& ZurEvave::getEventInfo() { return eventInfo_; }

}  // namespace VaziridORI
