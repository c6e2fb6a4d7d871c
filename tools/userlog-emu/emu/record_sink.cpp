// SPDX-License-Identifier: Apache-2.0
#include "emu/record_sink.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/unix_socket.h"
#include "emu/errors.h"
#include "emu/pretty_json.h"

namespace userlog_emu {
namespace {

using zurevave_tools::UniqueFd;

constexpr char kMark[] = "!! ";

// Calls `each` with every line of `text`, its newline included (the last may have none).
template <typename Each>
void ForEachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    const size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    each(text.substr(0, end));
    text.remove_prefix(end);
  }
}

}  // namespace

RecordSink::RecordSink(UniqueFd fd, RecordFormat format) : fd_(std::move(fd)), format_(format) {}

std::unique_ptr<RecordSink> RecordSink::Stdout(RecordFormat format) {
  return std::make_unique<RecordSink>(UniqueFd(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)), format);
}

std::unique_ptr<RecordSink> RecordSink::AppendingTo(const std::string& option,
                                                    const std::string& path, RecordFormat format) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) ThrowErrno("cannot open " + option + " file '" + path + "'");
  return std::make_unique<RecordSink>(std::move(fd), format);
}

void RecordSink::SetLabel(Road road, std::string label) {
  labels_[static_cast<size_t>(road)] = std::move(label);
}

void RecordSink::AppendLabelled(Road road, std::string_view text, std::string& out) const {
  const std::string& label = labels_[static_cast<size_t>(road)];
  ForEachLine(text, [&](std::string_view line) {
    out += label;
    out += line;
  });
  if (text.empty()) out += label;
  if (text.empty() || text.back() != '\n') out += '\n';
}

// A text of the event socket is a record stream: each of its lines is shown as one record.
void RecordSink::AppendPretty(Road road, std::string_view bytes, std::string& out) const {
  auto show = [&](std::string_view record) {
    PrettyRecord shown = ShowPretty(record);
    if (!shown.mark.empty()) out += kMark + shown.mark + "\n";
    AppendLabelled(road, shown.text, out);
  };
  if (road == Road::kSocket && !bytes.empty()) {
    ForEachLine(bytes, show);
  } else {
    show(bytes);
  }
}

void RecordSink::Append(Road road, std::string_view bytes, size_t offered) {
  std::string out;
  const bool cut = offered > bytes.size();
  if (cut) {
    out += kMark + std::string("cut short: the device took ") + std::to_string(bytes.size()) +
           " of " + std::to_string(offered) + " bytes\n";
  }
  if (format_ == RecordFormat::kPretty) {
    AppendPretty(road, bytes, out);
  } else {
    if (!cut && (bytes.empty() || bytes.back() != '\n'))
      out += kMark + std::string("no final newline\n");
    AppendLabelled(road, bytes, out);
  }
  std::lock_guard lock(mutex_);
  // The command goes on; the output is best effort once its reader is gone (e.g. `| head`).
  if (!zurevave_tools::WriteAll(fd_.get(), out) && !failure_reported_) {
    std::fprintf(stderr, "userlog-emu: cannot write the output: %s\n", std::strerror(errno));
    failure_reported_ = true;
  }
}

}  // namespace userlog_emu
