// SPDX-License-Identifier: Apache-2.0
#include "common/userlog_control.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "common/unix_socket.h"

namespace zurevave_tools {
namespace {

constexpr size_t kReadChunk = 65536;

[[noreturn]] void Fail(const std::string& message) {
  (void)std::fprintf(stderr, "userlog-emu control: %s\n", message.c_str());
  std::abort();
}

bool ErrnoError(const std::string& what, std::string* error) {
  *error = what + ": " + std::strerror(errno);
  return false;
}

}  // namespace

std::string ControlPathFromEnvironment() {
  const char* path = std::getenv("USERLOG_EMU_CONTROL");
  return path == nullptr ? "" : path;
}

bool ControlConnection::Connect(std::string* error) {
  fd_.reset();
  buffer_.clear();
  const std::optional<UnixAddress> address = UnixAddress::ForPath(path_);
  if (!address) {
    *error = "control socket path too long: " + path_;
    return false;
  }
  android::base::unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.ok()) return ErrnoError("cannot create a socket", error);
  if (connect(fd.get(), address->get(), address->length()) != 0) {
    return ErrnoError("cannot connect to " + path_, error);
  }
  fd_ = std::move(fd);
  owner_ = getpid();
  return true;
}

std::optional<std::string> ControlConnection::Exchange(std::string_view command,
                                                       std::string* error) {
  if (std::count(command.begin(), command.end(), '\n') != 0) {
    *error = "a command is one line: " + std::string(command);
    return std::nullopt;
  }
  if ((!fd_.ok() || owner_ != getpid()) && !Connect(error)) return std::nullopt;
  bool ok = WriteAll(fd_.get(), std::string(command) + "\n");
  if (!ok) ErrnoError("cannot send to " + path_, error);
  size_t size = 0;
  while (ok && (size = AnswerSize(command, buffer_)) == 0) {
    char chunk[kReadChunk];
    const ssize_t n = TEMP_FAILURE_RETRY(recv(fd_.get(), chunk, sizeof chunk, 0));
    if (n < 0) {
      ok = ErrnoError("cannot read from " + path_, error);
    } else if (n == 0) {
      *error = "connection closed by userlog-emu";
      ok = false;
    } else {
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  if (!ok) {
    fd_.reset();  // what is left of the answer would be taken for the next one
    buffer_.clear();
    return std::nullopt;
  }
  std::string answer = buffer_.substr(0, size);
  buffer_.erase(0, size);
  return answer;
}

Control& Control::Get() {
  static Control control([] {
    std::string path = ControlPathFromEnvironment();
    if (path.empty()) Fail("not running under userlog-emu (USERLOG_EMU_CONTROL is unset)");
    return path;
  }());
  return control;
}

std::string Control::Exchange(const std::string& command) {
  std::string error;
  std::optional<std::string> answer = connection_.Exchange(command, &error);
  if (!answer) Fail(error);
  return *std::move(answer);
}

std::string Control::ExchangeOk(const std::string& command) {
  std::string answer = Exchange(command);
  if (!IsOk(answer)) Fail("'" + command + "' failed: " + answer.substr(0, answer.find('\n')));
  return answer;
}

void Control::Send(const std::string& command) {
  std::string error;
  if (!TrySend(command, &error)) Fail("'" + command + "' failed: " + error);
}

bool Control::TrySend(const std::string& command, std::string* error) {
  if (command == "writes") Fail("use TakeWrites() for 'writes'");
  if (command == "socket texts") Fail("use TakeSocketTexts() for 'socket texts'");
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::string answer = Exchange(command);
  if (IsOk(answer)) return true;
  *error = answer.substr(0, answer.find('\n'));
  return false;
}

DeviceStats Control::Stats() {
  const std::lock_guard<std::mutex> lock(mutex_);
  DeviceStats stats;
  std::string error;
  if (!ParseStats(ExchangeOk("stats"), &stats, &error)) Fail(error);
  return stats;
}

std::vector<DeviceWrite> Control::TakeWrites() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DeviceWrite> writes;
  std::string error;
  if (!ParseWrites(ExchangeOk("writes"), &writes, &error)) Fail(error);
  return writes;
}

std::vector<SocketText> Control::TakeSocketTexts() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SocketText> texts;
  std::string error;
  if (!ParseTexts(ExchangeOk("socket texts"), &texts, &error)) Fail(error);
  return texts;
}

void Control::Reset() { Send("reset"); }

void Control::DelayWrites(std::chrono::milliseconds delay, int count) {
  Send("write delay " + std::to_string(delay.count()) + " " +
       (count == 0 ? std::string("all") : std::to_string(count)));
}

}  // namespace zurevave_tools
