// SPDX-License-Identifier: Apache-2.0
#include <android-base/errno_restorer.h>

#include "log_device.h"
#include "record_buffer.h"
#include "record_format.h"
#include "text_event.h"
#include "zurevave.h"

// Every public operation keeps the caller's errno (ErrnoRestorer): a caller may report an event
// between a failing call and its look at errno.
extern "C" void write_event(const char* record) {
  if (record == nullptr) return;
  const android::base::ErrnoRestorer keep_errno;
  zurevave::DeliverRecord(std::string_view(record));
}

std::vector<std::string> getFilePath(const char* list) {
  std::vector<std::string> paths;
  zurevave::ForEachCommaSeparated(list == nullptr ? std::string_view() : std::string_view(list),
                                  [&](std::string_view path) { paths.emplace_back(path); });
  return paths;
}

namespace VaziridORI {

int VorAdaDaduz::Write(zurevave::EventId eventId, const char* filePaths, const char* json) {
  const uint64_t now = zurevave::EventTimeNow();
  const zurevave::TextEvent event(eventId, filePaths, json);
  ZUREVAVE_UNINITIALIZED zurevave::RecordBuffer record;
  char* const start = record.Claim(zurevave::TextEventRecordBound(event),
                                   [&] { return zurevave::TextEventRecordSize(event, now); });
  if (start == nullptr) {
    zurevave::LogRecordDropped();
    return 0;
  }
  zurevave::DeliverRecord(record.Commit(zurevave::PutTextEventRecord(start, event, now)));
  return 0;
}

}  // namespace VaziridORI

// Flattened, so that no call frame but the entry's is open across the write's system call (each
// costs a mispredicted return after it): left to itself, the compiler keeps VorAdaDaduz::Write and
// the delivery to the device out of line here, as it has a second caller in this file.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the platform's name
extern "C" [[gnu::flatten]] int __android_event_write(zurevave::EventId eventId,
                                                      const char* filePaths, const char* json) {
  const android::base::ErrnoRestorer keep_errno;
  return VaziridORI::VorAdaDaduz::Write(eventId, filePaths, json);
}
