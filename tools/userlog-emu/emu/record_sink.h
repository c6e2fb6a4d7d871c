#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "emu/unique_fd.h"

namespace userlog_emu {

// How the record log shows each record: byte for byte, or indented for reading (--pretty).
enum class RecordFormat { kRaw, kPretty };

// Where accepted records go: stdout or the --out file, one unbuffered write per record.
class RecordSink {
 public:
  explicit RecordSink(UniqueFd fd, RecordFormat format = RecordFormat::kRaw)
      : fd_(std::move(fd)), format_(format) {}
  static RecordSink Stdout(RecordFormat format);
  static RecordSink AppendingTo(const std::string& path, RecordFormat format);

  void Append(std::string_view record);

 private:
  void WriteAll(std::string_view bytes);

  UniqueFd fd_;
  RecordFormat format_;
  bool failure_reported_ = false;
};

}  // namespace userlog_emu
