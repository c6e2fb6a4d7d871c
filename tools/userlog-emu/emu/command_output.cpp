// SPDX-License-Identifier: Apache-2.0
#include "emu/command_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <thread>

#include "emu/errors.h"

namespace zurevave_tools {
namespace {

// Bounds a shown line: a longer one is shown in pieces of this size, each as a line of its own.
constexpr size_t kLongestLine = size_t{64} * 1024;

// Makes the pipe. Its read end is close-on-exec and nonblocking, because it is read only when
// poll(2) or a record says so; its write end is close-on-exec too, because the command gets it
// through dup2.
void MakePipe(android::base::unique_fd& read_end, android::base::unique_fd& write_end) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) ThrowErrno("cannot make a pipe for the command's output");
  read_end.reset(ends[0]);
  write_end.reset(ends[1]);
  const int flags = fcntl(read_end.get(), F_GETFL);
  if (flags < 0 || fcntl(read_end.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    ThrowErrno("cannot make the command's output pipe nonblocking");
  }
}

}  // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): in the order of stdout and stderr
CommandOutput::CommandOutput(RecordSink* out, RecordSink* err) {
  streams_[0].sink = out;
  streams_[0].label = "stdout ";
  streams_[1].sink = err;
  streams_[1].label = "stderr ";
  for (Stream& stream : streams_) MakePipe(stream.read_end, stream.write_end);
}

bool CommandOutput::BecomeStdoutAndStderr() const {
  return dup2(streams_[0].write_end.get(), STDOUT_FILENO) == STDOUT_FILENO &&
         dup2(streams_[1].write_end.get(), STDERR_FILENO) == STDERR_FILENO;
}

void CommandOutput::StartReading() {
  {
    const zurevave::MutexLock lock(mutex_);
    for (Stream& stream : streams_) stream.write_end.reset();
  }
  std::thread([this] { Serve(); }).detach();
}

void CommandOutput::ShowWhatHasCome() {
  const zurevave::MutexLock lock(mutex_);
  if (finished_) return;
  for (Stream& stream : streams_) {
    ReadLocked(stream);
    ShowLinesLocked(stream, stream.ended);
  }
}

void CommandOutput::Finish() {
  const zurevave::MutexLock lock(mutex_);
  if (finished_) return;
  for (Stream& stream : streams_) {
    ReadLocked(stream);
    ShowLinesLocked(stream, true);
  }
  finished_ = true;
}

// Reads what the pipe holds now, up to its end if the command and everyone it gave the pipe
// have closed it.
void CommandOutput::ReadLocked(Stream& stream) {
  char buffer[16 * 1024];
  while (!stream.ended) {
    const ssize_t got = read(stream.read_end.get(), buffer, sizeof buffer);
    if (got > 0) {
      stream.pending.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // EAGAIN: nothing more for now. Any other failure ends the stream as its end does.
    if (got == 0 || errno != EAGAIN) stream.ended = true;
    return;
  }
}

// Shows the whole lines of `stream.pending` in one write; with `last`, shows the rest as a line
// too.
void CommandOutput::ShowLinesLocked(Stream& stream, bool last) {
  const std::string_view pending = stream.pending;
  std::string lines;
  size_t shown = 0;
  while (shown < pending.size()) {
    const size_t newline = pending.find('\n', shown);
    const size_t end = newline == std::string_view::npos ? pending.size() : newline + 1;
    if (end - shown > kLongestLine) {
      lines.append(pending.substr(shown, kLongestLine)).push_back('\n');
      shown += kLongestLine;
    } else if (newline != std::string_view::npos || last) {
      lines.append(pending.substr(shown, end - shown));
      if (newline == std::string_view::npos) lines.push_back('\n');
      shown = end;
    } else {
      break;
    }
  }
  if (lines.empty()) return;
  if (stream.sink->AppendLines(stream.label, lines)) {
    stream.pending.erase(0, shown);
    return;
  }
  // Their reader is gone (e.g. `| head`): the command's next writes fail as they would have
  // without the emulator in between (EPIPE, SIGPIPE). A poll(2) of the reading thread that
  // waits on this pipe keeps it open until that write wakes it.
  stream.read_end.reset();
  stream.ended = true;
  stream.pending.clear();
}

void CommandOutput::Serve() {
  while (true) {
    pollfd waiting[2];
    nfds_t count = 0;
    {
      const zurevave::MutexLock lock(mutex_);
      if (finished_) return;
      for (const Stream& stream : streams_) {
        if (!stream.ended) waiting[count++] = {stream.read_end.get(), POLLIN, 0};
      }
    }
    if (count == 0) return;
    if (poll(waiting, count, -1) < 0 && errno != EINTR) return;
    ShowWhatHasCome();
  }
}

}  // namespace zurevave_tools
