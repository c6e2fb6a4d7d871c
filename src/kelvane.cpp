// SPDX-License-Identifier: Apache-2.0
#include <cstring>

#include "errno_preserver.h"
#include "log_device.h"
#include "record_builder.h"
#include "record_format.h"
#include "stream_text.h"
#include "zurevave.h"

namespace VaziridORI {

// Flattened, like the text entry: the device writer's path of a held descriptor is inlined, so
// that no call frame but the entry's own is open across the write's system call.
[[gnu::flatten]] void Kelvane::report(ZurEvave& event) {
  const zurevave::ErrnoPreserver keep_errno;
  std::string copy;
  const std::string_view members = zurevave::StreamText(event.eventInfo_, copy);
  const long id = event.eventId_;
  const unsigned long now = zurevave::EventTimeNow();

  // '{', the header and the members, and the newline: the closing brace takes the place of
  // the last character, the comma after the last member (or after the header when there are
  // no members). The whole record is claimed at once, at its exact size.
  zurevave::RecordBuilder record;
  char* const start =
      record.Claim(1 + zurevave::HeaderSize(id, now, event.filePaths_) + members.size() + 1);
  char* end = start;
  *end++ = '{';
  end = zurevave::PutHeader(end, id, now, event.filePaths_);
  // A text value may hold a NUL, and the device gets the record up to it. Only the members can
  // hold one, and not in their last character, which the brace replaces.
  const void* nul =
      members.size() > 1 ? std::memchr(members.data(), '\0', members.size() - 1) : nullptr;
  if (nul != nullptr) {
    end = zurevave::Put(end, members.substr(0, static_cast<const char*>(nul) - members.data()));
  } else {
    end = zurevave::Put(end, members);
    end[-1] = '}';
    *end++ = '\n';
  }
  zurevave::DeliverRecord({start, static_cast<size_t>(end - start)});
}

}  // namespace VaziridORI
