// SPDX-License-Identifier: Apache-2.0
#include "emu/event_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>  // TEMP_FAILURE_RETRY

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "common/unix_socket.h"
#include "emu/errors.h"
#include "wire_names.h"

namespace zurevave_tools {
namespace {

constexpr int kListenBacklog = 64;
constexpr size_t kReadChunk = 65536;
constexpr char kAnswerByte = 'a';

// Reads the text until the peer shuts down writing, `end.pause_ms` pass without bytes or, when
// set, `end.length` bytes have come (what comes after them is left unread).
SocketText ReadText(int connection, const TextEnd& end) {
  SocketText text;
  char buffer[kReadChunk];
  while (true) {
    if (end.length && text.bytes.size() >= *end.length) {
      text.end = "length";
      return text;
    }
    pollfd ready{connection, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(end.pause_ms));
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      text.end = "pause";
      return text;
    }
    const size_t wanted =
        end.length ? std::min(sizeof buffer, *end.length - text.bytes.size()) : sizeof buffer;
    const ssize_t n = TEMP_FAILURE_RETRY(recv(connection, buffer, wanted, 0));
    if (n <= 0) {
      text.end = "eof";
      return text;
    }
    text.bytes.append(buffer, static_cast<size_t>(n));
  }
}

// Waits for the first bytes (or the hang-up, or the pause without any; with a text length of 0,
// not at all) and copies what has arrived, leaving it unread: closing a stream socket with
// unread bytes makes the peer's next receive fail. (A peer that sent nothing just sees the
// connection closed.)
SocketText PeekText(int connection, const TextEnd& end) {
  SocketText text;
  text.end = "reset";
  pollfd ready{connection, POLLIN | POLLRDHUP, 0};
  const int wait_ms = end.length == size_t{0} ? 0 : static_cast<int>(end.pause_ms);
  TEMP_FAILURE_RETRY(poll(&ready, 1, wait_ms));
  int queued = 0;
  if (ioctl(connection, FIONREAD, &queued) == 0 && queued > 0) {
    text.bytes.resize(static_cast<size_t>(queued));
    const ssize_t n = recv(connection, text.bytes.data(), text.bytes.size(), MSG_PEEK);
    text.bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  return text;
}

// Holds the connection until the peer closes it, discarding anything more it sends.
void WaitForHangUp(int connection) {
  char buffer[kReadChunk];
  while (true) {
    const ssize_t n = TEMP_FAILURE_RETRY(recv(connection, buffer, sizeof buffer, 0));
    if (n <= 0) return;
  }
}

void ServeConnection(android::base::unique_fd connection, SocketReply reply, TextEnd end,
                     RecordSink* sink, SocketPlan* plan) {
  SocketText text = reply.kind == SocketReply::Kind::kReset ? PeekText(connection.get(), end)
                                                            : ReadText(connection.get(), end);
  text.rule = ReplyWords(reply);
  sink->Append(Road::kSocket, text.bytes, text.bytes.size());
  plan->Record(std::move(text));
  if (reply.delay_ms > 0) plan->WaitBeforeReply(std::chrono::milliseconds(reply.delay_ms));
  switch (reply.kind) {
    case SocketReply::Kind::kAnswer:
      // A peer that takes only part of the answer and closes is no failure of the emulator.
      WriteAll(connection.get(), std::string(reply.answer_bytes, kAnswerByte));
      break;
    case SocketReply::Kind::kNever:
      WaitForHangUp(connection.get());
      break;
    case SocketReply::Kind::kClose:
    case SocketReply::Kind::kReset:
      break;
  }
}

}  // namespace

EventSocket::EventSocket(RecordSink* sink) : sink_(sink) {
  std::string error;
  listener_ = Listen(&error);
  if (!listener_.ok()) throw SetupError(error);
  wake_.reset(eventfd(0, EFD_CLOEXEC));
  if (!wake_.ok()) ThrowErrno("cannot create an eventfd");
}

android::base::unique_fd EventSocket::Listen(std::string* error) {
  const std::string name(zurevave::kEventSocketName);
  const UnixAddress address = UnixAddress::Abstract(name);
  android::base::unique_fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.ok() || bind(listener.get(), address.get(), address.length()) != 0 ||
      listen(listener.get(), kListenBacklog) != 0) {
    *error = "cannot listen on the event socket @" + name + ": " + std::strerror(errno);
    return android::base::unique_fd();
  }
  return listener;
}

void EventSocket::StartServing() {
  std::thread([this] { Serve(); }).detach();
}

std::string EventSocket::SetRefusing(bool refusing) {
  const zurevave::MutexLock lock(mutex_);
  refusing_ = refusing;
  const uint64_t ticket = ++requested_;
  const uint64_t one = 1;
  if (write(wake_.get(), &one, sizeof one) != sizeof one) return std::strerror(errno);
  while (carried_out_ < ticket) applied_.Wait(mutex_);
  return request_error_;
}

void EventSocket::ApplyRequest() {
  uint64_t count;
  if (read(wake_.get(), &count, sizeof count) != sizeof count) return;
  const zurevave::MutexLock lock(mutex_);
  request_error_.clear();
  if (refusing_) {
    listener_.reset();
  } else if (!listener_.ok()) {
    listener_ = Listen(&request_error_);
  }
  carried_out_ = requested_;
  applied_.NotifyAll();
}

void EventSocket::Serve() {
  while (true) {
    pollfd ready[] = {{wake_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) continue;
    if (ready[0].revents != 0) {
      ApplyRequest();
      continue;
    }
    if (ready[1].revents == 0) continue;
    android::base::unique_fd connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.ok()) continue;
    std::thread(ServeConnection, std::move(connection), plan_.TakeReply(), plan_.text_end(), sink_,
                &plan_)
        .detach();
  }
}

}  // namespace zurevave_tools
