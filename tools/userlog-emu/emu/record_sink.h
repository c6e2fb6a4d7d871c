// SPDX-License-Identifier: Apache-2.0
// Where the emulator shows what it receives: records of the log device and texts of the event
// socket.

#ifndef ZUREVAVE_TOOLS_USERLOG_EMU_EMU_RECORD_SINK_H_
#define ZUREVAVE_TOOLS_USERLOG_EMU_EMU_RECORD_SINK_H_

#include <android-base/unique_fd.h>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "annotated_mutex.h"
#include "emu/pretty_json.h"

namespace zurevave_tools {

// How the output shows each entry: byte for byte, or indented for reading (--pretty).
enum class RecordFormat { kRaw, kPretty };

// Which road an entry came by.
enum class Road { kDevice, kSocket };

// When the output is coloured: on a terminal unless NO_COLOR is set (to anything but empty).
enum class ColourChoice { kAuto, kAlways, kNever };

// stdout or a file, one unbuffered write per entry, safe to use from several threads.
//
// Every entry ends with a newline, so that the next one starts on a line of its own: one that
// lacks it gets it added, after a line "!! no final newline" (or, for a record that the device
// cut short, "!! cut short: the device took N of M bytes"). A write the device refused is the
// line "!! refused: HOW (N bytes offered)", N counting what reached the device (the first piece of
// a write(2) split into pieces). Each line, the "!!" lines included, starts with its
// road's label, when that road has one.
class RecordSink {
 public:
  RecordSink(android::base::unique_fd fd, RecordFormat format, PrettyStyle style);
  static std::unique_ptr<RecordSink> Stdout(RecordFormat format, PrettyStyle style,
                                            ColourChoice colour);
  static std::unique_ptr<RecordSink> Stderr(ColourChoice colour);
  // `option` names the file in the message when it cannot be opened.
  static std::unique_ptr<RecordSink> AppendingTo(const std::string& option, const std::string& path,
                                                 RecordFormat format, PrettyStyle style,
                                                 ColourChoice colour);

  void SetLabel(Road road, std::string label);
  // Calls `before` before each entry of a road is shown (not before AppendLines).
  void SetBeforeEachEntry(std::function<void()> before);

  // Shows `bytes`, the part the device took of `offered` bytes (equal unless it was cut short).
  void Append(Road road, std::string_view bytes, size_t offered);
  // Shows that a write of `offered` bytes was refused, `how` saying in what way.
  void AppendRefused(Road road, std::string_view how, size_t offered);
  // Shows `lines` (each ending in a newline), every one after `label`, as they are. Returns false
  // if they cannot be written.
  bool AppendLines(std::string_view label, std::string_view lines);

 private:
  void AppendLabelled(Road road, std::string_view text, std::string& out) const;
  void AppendMark(Road road, std::string_view mark, std::string& out) const;
  void AppendLabel(Road road, std::string& out) const;
  void AppendLabel(std::string_view label, std::string& out) const;
  void AppendPretty(Road road, std::string_view record, std::string& out) const;
  bool Write(const std::string& out);

  android::base::unique_fd fd_;
  RecordFormat format_;
  PrettyStyle style_;
  std::array<std::string, 2> labels_;
  std::function<void()> before_each_entry_;
  zurevave::Mutex mutex_;  // also orders the writes to fd_, each an entry of its own
  bool failure_reported_ ZUREVAVE_GUARDED_BY(mutex_) = false;
};

}  // namespace zurevave_tools

#endif  // ZUREVAVE_TOOLS_USERLOG_EMU_EMU_RECORD_SINK_H_
