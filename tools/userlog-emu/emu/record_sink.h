// SPDX-License-Identifier: Apache-2.0
// Where the stand-in shows what it receives: records of the log device and texts of the event
// socket.

#ifndef ZUREVAVE_TOOLS_USERLOG_EMU_EMU_RECORD_SINK_H_
#define ZUREVAVE_TOOLS_USERLOG_EMU_EMU_RECORD_SINK_H_

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace userlog_emu {

// How the output shows each entry: byte for byte, or indented for reading (--pretty).
enum class RecordFormat { kRaw, kPretty };

// Which road an entry came by.
enum class Road { kDevice, kSocket };

// stdout or a file, one unbuffered write per entry, safe to use from several threads.
//
// Every entry ends with a newline, so that the next one starts on a line of its own: one that
// lacks it gets it added, after a line "!! no final newline" (or, for a record that the device
// cut short, "!! cut short: the device took N of M bytes"). Each line of an entry starts with
// its road's label, when that road has one.
class RecordSink {
 public:
  RecordSink(zurevave_tools::UniqueFd fd, RecordFormat format);
  static std::unique_ptr<RecordSink> Stdout(RecordFormat format);
  // `option` names the file in the message when it cannot be opened.
  static std::unique_ptr<RecordSink> AppendingTo(const std::string& option, const std::string& path,
                                                 RecordFormat format);

  void SetLabel(Road road, std::string label);

  // Shows `bytes`, the part the device took of `offered` bytes (equal unless it was cut short).
  void Append(Road road, std::string_view bytes, size_t offered);

 private:
  void AppendLabelled(Road road, std::string_view text, std::string& out) const;
  void AppendPretty(Road road, std::string_view record, std::string& out) const;

  zurevave_tools::UniqueFd fd_;
  RecordFormat format_;
  std::array<std::string, 2> labels_;
  std::mutex mutex_;  // guards the writes to fd_ and failure_reported_
  bool failure_reported_ = false;
};

}  // namespace userlog_emu

#endif  // ZUREVAVE_TOOLS_USERLOG_EMU_EMU_RECORD_SINK_H_
