// SPDX-License-Identifier: Apache-2.0
#include "userlog_control.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "common/unix_socket.h"

namespace userlog {
namespace {

[[noreturn]] void Fail(const std::string& message) {
  throw std::runtime_error("userlog-emu control: " + message);
}

[[noreturn]] void FailErrno(const std::string& message) { Fail(message + ": " + strerror(errno)); }

std::string ControlPath() {
  const char* path = std::getenv("USERLOG_EMU_CONTROL");
  if (path == nullptr || *path == '\0') {
    Fail("not running under userlog-emu (USERLOG_EMU_CONTROL is unset)");
  }
  return path;
}

bool IsOk(const std::string& answer) { return answer == "ok" || answer.rfind("ok ", 0) == 0; }

int StatValue(const std::string& answer, const std::string& key) {
  std::istringstream words(answer);
  std::string word;
  while (words >> word) {
    if (word.rfind(key + "=", 0) == 0) return std::stoi(word.substr(key.size() + 1));
  }
  Fail("stats answer lacks " + key + ": " + answer);
}

}  // namespace

Control& Control::Get() {
  static Control control(ControlPath());
  return control;
}

Control::Control(std::string path) : path_(std::move(path)) {}

Control::~Control() { Disconnect(); }

void Control::Send(const std::string& command) {
  if (command == "writes") Fail("use TakeWrites() for 'writes'");
  if (command == "socket texts") Fail("use TakeSocketTexts() for 'socket texts'");
  std::lock_guard lock(mutex_);
  std::string answer = Exchange(command);
  if (!IsOk(answer)) Fail("'" + command + "' failed: " + answer);
}

DeviceStats Control::Stats() {
  std::lock_guard lock(mutex_);
  std::string answer = Exchange("stats");
  if (!IsOk(answer)) Fail("'stats' failed: " + answer);
  return {StatValue(answer, "opens"), StatValue(answer, "refused_opens"),
          StatValue(answer, "writes"), StatValue(answer, "accepted"), StatValue(answer, "refused")};
}

std::vector<DeviceWrite> Control::TakeWrites() {
  std::lock_guard lock(mutex_);
  try {
    return ReadWrites(Exchange("writes"));
  } catch (...) {
    Disconnect();  // the rest of the answer would be taken for the next one
    throw;
  }
}

std::vector<SocketText> Control::TakeSocketTexts() {
  std::lock_guard lock(mutex_);
  try {
    return ReadTexts(Exchange("socket texts"));
  } catch (...) {
    Disconnect();
    throw;
  }
}

void Control::Reset() { Send("reset"); }

void Control::DelayWrites(std::chrono::milliseconds delay, int count) {
  Send("write delay " + std::to_string(delay.count()) + " " +
       (count == 0 ? std::string("all") : std::to_string(count)));
}

size_t Control::ReadCount(const std::string& command, const std::string& answer) {
  size_t count = 0;
  if (!IsOk(answer) || std::sscanf(answer.c_str(), "ok %zu", &count) != 1) {
    Fail("'" + command + "' failed: " + answer);
  }
  return count;
}

std::string Control::ReadPayload(size_t size) {
  std::string bytes = ReadExactly(size);
  if (ReadExactly(1) != "\n") Fail("payload not followed by a newline");
  return bytes;
}

std::vector<DeviceWrite> Control::ReadWrites(const std::string& answer) {
  std::vector<DeviceWrite> writes(ReadCount("writes", answer));
  for (DeviceWrite& write : writes) {
    std::string header = ReadLine();
    std::istringstream fields(header);
    size_t carried = 0;
    if (!(fields >> write.outcome >> carried >> write.accepted)) {
      Fail("malformed write header: " + header);
    }
    write.bytes = ReadPayload(carried);
  }
  return writes;
}

std::vector<SocketText> Control::ReadTexts(const std::string& answer) {
  std::vector<SocketText> texts(ReadCount("socket texts", answer));
  for (SocketText& text : texts) {
    std::string header = ReadLine();
    std::istringstream fields(header);
    size_t size = 0;
    if (!(fields >> text.end >> size)) Fail("malformed text header: " + header);
    std::getline(fields >> std::ws, text.rule);
    text.bytes = ReadPayload(size);
  }
  return texts;
}

std::string Control::Exchange(const std::string& command) {
  if (command.find('\n') != std::string::npos) Fail("a command is one line: " + command);
  try {
    EnsureConnected();
    SendLine(command + "\n");
    return ReadLine();
  } catch (...) {
    Disconnect();
    throw;
  }
}

void Control::EnsureConnected() {
  // A forked child must not share its parent's connection: the answers would cross.
  if (fd_.valid() && owner_ == getpid()) return;
  Disconnect();
  const std::optional<zurevave_tools::UnixAddress> address =
      zurevave_tools::UnixAddress::ForPath(path_);
  if (!address) Fail("socket path too long: " + path_);
  zurevave_tools::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) FailErrno("cannot create a socket");
  if (connect(fd.get(), address->get(), address->length()) != 0) {
    FailErrno("cannot connect to " + path_);
  }
  fd_ = std::move(fd);
  owner_ = getpid();
}

void Control::Disconnect() {
  fd_.Reset();
  buffer_.clear();
}

void Control::SendLine(const std::string& line) {
  if (!zurevave_tools::WriteAll(fd_.get(), line)) FailErrno("cannot send to " + path_);
}

void Control::FillBuffer() {
  char chunk[65536];
  while (true) {
    ssize_t n = recv(fd_.get(), chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailErrno("cannot read from " + path_);
    if (n == 0) Fail("connection closed by userlog-emu");
    buffer_.append(chunk, static_cast<size_t>(n));
    return;
  }
}

std::string Control::ReadLine() {
  size_t newline;
  while ((newline = buffer_.find('\n')) == std::string::npos) FillBuffer();
  std::string line = buffer_.substr(0, newline);
  buffer_.erase(0, newline + 1);
  return line;
}

std::string Control::ReadExactly(size_t size) {
  while (buffer_.size() < size) FillBuffer();
  std::string bytes = buffer_.substr(0, size);
  buffer_.erase(0, size);
  return bytes;
}

}  // namespace userlog
