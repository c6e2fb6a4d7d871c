// SPDX-License-Identifier: Apache-2.0
// Under --road, the command's own stdout and stderr, marked so that no line of theirs passes for
// a record.

#ifndef ZUREVAVE_TOOLS_USERLOG_EMU_EMU_COMMAND_OUTPUT_H_
#define ZUREVAVE_TOOLS_USERLOG_EMU_EMU_COMMAND_OUTPUT_H_

#include <android-base/unique_fd.h>

#include <array>
#include <string>

#include "annotated_mutex.h"
#include "emu/record_sink.h"

namespace zurevave_tools {

// The command's stdout and stderr become pipes that the emulator reads; each line that comes
// through is shown after its label ("stdout " or "stderr "), whole and in one write, ending in a
// newline (a last line without one gets it). Before each record or socket text is shown, what
// the command wrote until then is shown, so that a command that writes to stdout and then to the
// device finds the two in that order; between stdout and stderr the order within one read is
// stdout's first.
class CommandOutput {
 public:
  // Makes the pipes; `out` and `err` show the lines of the command's stdout and stderr.
  CommandOutput(RecordSink* out, RecordSink* err);

  // In the command's process, between fork and exec: makes the pipes its stdout and stderr.
  // Only async-signal-safe calls, so no lock: the child has the streams to itself. Returns false
  // if it cannot.
  bool BecomeStdoutAndStderr() const ZUREVAVE_NO_THREAD_SAFETY_ANALYSIS;

  // In the emulator, once the command runs: closes the pipes' write ends and starts a thread
  // that shows the lines as they come.
  void StartReading();

  // Shows every whole line the command has written so far.
  void ShowWhatHasCome();

  // Once the command has ended: shows what it left in the pipes, its last lines too, and then
  // nothing more (a process it left behind writes into a pipe no one reads).
  void Finish();

 private:
  struct Stream {
    android::base::unique_fd read_end;
    android::base::unique_fd write_end;
    RecordSink* sink;
    const char* label;
    std::string pending;  // the start of a line whose newline has not come
    bool ended = false;
  };

  void ReadLocked(Stream& stream) ZUREVAVE_REQUIRES(mutex_);
  void ShowLinesLocked(Stream& stream, bool last) ZUREVAVE_REQUIRES(mutex_);
  void Serve();

  zurevave::Mutex mutex_;
  std::array<Stream, 2> streams_ ZUREVAVE_GUARDED_BY(mutex_);
  bool finished_ ZUREVAVE_GUARDED_BY(mutex_) = false;
};

}  // namespace zurevave_tools

#endif  // ZUREVAVE_TOOLS_USERLOG_EMU_EMU_COMMAND_OUTPUT_H_
