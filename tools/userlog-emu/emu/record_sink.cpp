#include "emu/record_sink.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "emu/errors.h"
#include "emu/pretty_json.h"

namespace userlog_emu {

RecordSink RecordSink::Stdout(RecordFormat format) {
  return RecordSink(UniqueFd(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)), format);
}

RecordSink RecordSink::AppendingTo(const std::string& path, RecordFormat format) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) ThrowErrno("cannot open --out file '" + path + "'");
  return RecordSink(std::move(fd), format);
}

void RecordSink::Append(std::string_view record) {
  if (format_ == RecordFormat::kPretty) {
    WriteAll(PrettyRecord(record));
  } else {
    WriteAll(record);
  }
}

void RecordSink::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // The command goes on; the log is best effort once its reader is gone (e.g. `| head`).
      if (!failure_reported_) {
        std::fprintf(stderr, "userlog-emu: cannot write record log: %s\n", std::strerror(errno));
        failure_reported_ = true;
      }
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace userlog_emu
