// SPDX-License-Identifier: Apache-2.0
// Internal: the library's lines in the platform log, each text defined here once, and the one
// function that logs them. The texts are an interface: zurevave-event takes its messages and exit
// statuses from these definitions, libzurevave(3) lists each under DIAGNOSTICS (its check reads
// them from here), and the tests hold each to its bytes in a table of their own.

#ifndef ZUREVAVE_SRC_SHARED_DIAGNOSTICS_H_
#define ZUREVAVE_SRC_SHARED_DIAGNOSTICS_H_

#include <android/log.h>

#include <cstddef>
#include <iterator>

namespace zurevave {

enum class Diagnostic {
  kDeviceOpened,      // the descriptor number after an open of the log device (-1: it failed)
  kDeviceOpenFailed,  // the record is dropped
  kDeviceWedged,      // every descriptor is held by a write stuck in the driver; record dropped
  kNoBufferMemory,    // a large record's buffer found no memory; record dropped
  kConnectFailed,     // no event daemon takes the connection
  kSendFailed,        // the send to the event daemon failed
  kReceiveFailed,     // the wait for the daemon's answer failed
};

struct DiagnosticLine {
  Diagnostic diagnostic;
  int priority;
  // The line's text; that of kDeviceOpened is a format whose %d takes the number.
  const char* text;
};

// In the order of Diagnostic.
inline constexpr DiagnosticLine kDiagnosticLines[] = {
    {Diagnostic::kDeviceOpened, ANDROID_LOG_DEBUG, "userlog fd :%d"},
    {Diagnostic::kDeviceOpenFailed, ANDROID_LOG_ERROR, "open userlog_point error!"},
    {Diagnostic::kDeviceWedged, ANDROID_LOG_ERROR,
     "userlog_point writes stuck in the driver, record dropped!"},
    {Diagnostic::kNoBufferMemory, ANDROID_LOG_ERROR, "record dropped: no memory for its buffer"},
    {Diagnostic::kConnectFailed, ANDROID_LOG_ERROR, "socket_local_client failed"},
    {Diagnostic::kSendFailed, ANDROID_LOG_ERROR, "send event failed"},
    {Diagnostic::kReceiveFailed, ANDROID_LOG_ERROR, "send event failed!"},
};

constexpr const DiagnosticLine& LineOf(Diagnostic diagnostic) {
  return kDiagnosticLines[static_cast<size_t>(diagnostic)];
}

constexpr bool InDiagnosticOrder() {
  for (size_t i = 0; i < std::size(kDiagnosticLines); ++i) {
    if (static_cast<size_t>(kDiagnosticLines[i].diagnostic) != i) return false;
  }
  return true;
}
static_assert(InDiagnosticOrder(), "kDiagnosticLines lists each Diagnostic at its own index");

// Logs the line of `diagnostic` at its priority, with no tag; `number` is the number of the one
// line that has one, and goes unused by the others.
inline void Log(Diagnostic diagnostic, int number = 0) {
  const DiagnosticLine& line = LineOf(diagnostic);
  __android_log_print(line.priority, nullptr, line.text, number);
}

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_SHARED_DIAGNOSTICS_H_
