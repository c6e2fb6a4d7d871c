#pragma once

#include <string_view>

#include "emu/unique_fd.h"

namespace userlog_emu {

// Where accepted records go: stdout or the --out file, one unbuffered write per record.
class RecordSink {
 public:
  explicit RecordSink(UniqueFd fd) : fd_(std::move(fd)) {}
  static RecordSink Stdout();
  static RecordSink AppendingTo(const std::string& path);

  void Append(std::string_view record);

 private:
  UniqueFd fd_;
  bool failure_reported_ = false;
};

}  // namespace userlog_emu
