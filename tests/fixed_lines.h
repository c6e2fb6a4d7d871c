// SPDX-License-Identifier: Apache-2.0
// The library's lines in the platform log, byte for byte as the design fixes them. Stated here
// apart from the library's definitions (diagnostics.h), which diagnostics_test holds to this
// table, so that a reworded definition fails a test that names it; the other tests expect the
// lines of this table.

#ifndef ZUREVAVE_TESTS_FIXED_LINES_H_
#define ZUREVAVE_TESTS_FIXED_LINES_H_

#include <android/log.h>

#include "diagnostics.h"

namespace zurevave_test {

struct FixedLine {
  zurevave::Diagnostic diagnostic;
  const char* name;
  int priority;
  const char* text;  // with "%d" where the line has its number
};

inline constexpr FixedLine kFixedLines[] = {
    {zurevave::Diagnostic::kDeviceOpened, "kDeviceOpened", ANDROID_LOG_DEBUG, "userlog fd :%d"},
    {zurevave::Diagnostic::kDeviceOpenFailed, "kDeviceOpenFailed", ANDROID_LOG_ERROR,
     "open userlog_point error!"},
    {zurevave::Diagnostic::kDeviceWedged, "kDeviceWedged", ANDROID_LOG_ERROR,
     "userlog_point writes stuck in the driver, record dropped!"},
    {zurevave::Diagnostic::kNoBufferMemory, "kNoBufferMemory", ANDROID_LOG_ERROR,
     "record dropped: no memory for its buffer"},
    {zurevave::Diagnostic::kConnectFailed, "kConnectFailed", ANDROID_LOG_ERROR,
     "socket_local_client failed"},
    {zurevave::Diagnostic::kSendFailed, "kSendFailed", ANDROID_LOG_ERROR, "send event failed"},
    {zurevave::Diagnostic::kReceiveFailed, "kReceiveFailed", ANDROID_LOG_ERROR,
     "send event failed!"},
};

// The table's entry for `diagnostic`.
constexpr const FixedLine& Fixed(zurevave::Diagnostic diagnostic) {
  for (const FixedLine& line : kFixedLines) {
    if (line.diagnostic == diagnostic) return line;
  }
  return kFixedLines[0];  // unreachable: diagnostics_test finds every diagnostic in the table
}

}  // namespace zurevave_test

#endif  // ZUREVAVE_TESTS_FIXED_LINES_H_
