// SPDX-License-Identifier: Apache-2.0
#include <android-base/errno_restorer.h>

#include "log_device.h"
#include "record_buffer.h"
#include "record_format.h"
#include "stream_buffer.h"
#include "zurevave.h"

namespace VaziridORI {

// Flattened for the text entry's reason (__android_event_write, event_write.cpp).
[[gnu::flatten]] void Kelvane::report(ZurEvave& event) {
  const android::base::ErrnoRestorer keep_errno;
  std::string copy;  // used only by a stream that cannot be read in place
  const std::string_view members = zurevave::StreamText(event.eventInfo_, copy);
  const zurevave::EventId id = event.eventId_;
  const uint64_t now = zurevave::EventTimeNow();

  // '{', the header and the members, and the newline: the closing brace takes the place of
  // the last character, the comma after the last member (or after the header when there are
  // no members). The whole record is claimed at once, at its exact size.
  ZUREVAVE_UNINITIALIZED zurevave::RecordBuffer record;
  char* const start = record.Claim(sizeof('{') + zurevave::HeaderSize(id, now, event.filePaths_) +
                                   members.size() - sizeof('}') + zurevave::kRecordEnd.size());
  if (start == nullptr) {
    zurevave::LogRecordDropped();
    return;
  }
  char* end = zurevave::Put(start, '{');
  end = zurevave::PutHeader(end, id, now, event.filePaths_);
  end = zurevave::Put(end, members);
  // One line, written whole: the paths and the members may hold line breaks, and the members a
  // NUL (a text value's), which would cut the record at the device.
  zurevave::scan::BlankAll<'\n', '\r', '\0'>(start, end);
  end = zurevave::Put(end - 1, zurevave::kRecordEnd);
  zurevave::DeliverRecord(record.Commit(end));
}

}  // namespace VaziridORI
