#include "errno_preserver.h"
#include "log_device.h"
#include "record_format.h"
#include "stream_text.h"
#include "zurevave.h"

namespace VaziridORI {

void Kelvane::report(ZurEvave& event) {
  const zurevave::ErrnoPreserver keep_errno;
  zurevave::RecordBuilder record;
  record.Append('{');
  zurevave::AppendHeader(record, event.eventId_, event.filePaths_);
  zurevave::AppendStreamText(record, event.eventInfo_);
  // The last character is the comma after the last member (or after the header when there are
  // no members): the closing brace replaces it.
  record.StepBack();
  record.Append("}\n");
  // A text value may hold a NUL; the device gets the record up to it.
  zurevave::DeliverRecord(zurevave::UpToFirstNul(record.view()));
}

}  // namespace VaziridORI
