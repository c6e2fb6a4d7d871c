// SPDX-License-Identifier: Apache-2.0
#include "userlog_control.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/unix_socket.h"

namespace userlog {
namespace {

[[noreturn]] void Fail(const std::string& message) {
  (void)std::fprintf(stderr, "userlog-emu control: %s\n", message.c_str());
  std::abort();
}

[[noreturn]] void FailErrno(const std::string& message) { Fail(message + ": " + strerror(errno)); }

std::string ControlPath() {
  const char* path = std::getenv("USERLOG_EMU_CONTROL");
  if (path == nullptr || *path == '\0') {
    Fail("not running under userlog-emu (USERLOG_EMU_CONTROL is unset)");
  }
  return path;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsOk(const std::string& answer) { return answer == "ok" || StartsWith(answer, "ok "); }

int StatValue(const std::string& answer, const std::string& key) {
  std::istringstream words(answer);
  std::string word;
  while (words >> word) {
    if (!StartsWith(word, key + "=")) continue;
    int value = 0;
    const char* first = word.data() + key.size() + 1;
    const char* last = word.data() + word.size();
    const std::from_chars_result parsed = std::from_chars(first, last, value);
    if (parsed.ec == std::errc() && parsed.ptr == last) return value;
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
  std::string error;
  if (!TrySend(command, &error)) Fail("'" + command + "' failed: " + error);
}

bool Control::TrySend(const std::string& command, std::string* error) {
  if (command == "writes") Fail("use TakeWrites() for 'writes'");
  if (command == "socket texts") Fail("use TakeSocketTexts() for 'socket texts'");
  const std::lock_guard<std::mutex> lock(mutex_);
  std::string answer = Exchange(command);
  if (IsOk(answer)) return true;
  *error = std::move(answer);
  return false;
}

DeviceStats Control::Stats() {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::string answer = ExchangeOk("stats");
  return {StatValue(answer, "opens"), StatValue(answer, "refused_opens"),
          StatValue(answer, "writes"), StatValue(answer, "accepted"), StatValue(answer, "refused")};
}

std::vector<DeviceWrite> Control::TakeWrites() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return ReadWrites(ExchangeOk("writes"));
}

std::vector<SocketText> Control::TakeSocketTexts() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return ReadTexts(ExchangeOk("socket texts"));
}

void Control::Reset() { Send("reset"); }

void Control::DelayWrites(std::chrono::milliseconds delay, int count) {
  Send("write delay " + std::to_string(delay.count()) + " " +
       (count == 0 ? std::string("all") : std::to_string(count)));
}

size_t Control::ReadCount(const std::string& command, const std::string& answer) {
  size_t count = 0;
  const char* first = answer.data() + 3;
  const char* last = answer.data() + answer.size();
  if (!StartsWith(answer, "ok ") || std::from_chars(first, last, count).ptr != last) {
    Fail("'" + command + "' answered: " + answer);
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
    const std::string header = ReadLine();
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
    const std::string header = ReadLine();
    std::istringstream fields(header);
    size_t size = 0;
    if (!(fields >> text.end >> size)) Fail("malformed text header: " + header);
    std::getline(fields >> std::ws, text.rule);
    text.bytes = ReadPayload(size);
  }
  return texts;
}

std::string Control::Exchange(const std::string& command) {
  if (std::count(command.begin(), command.end(), '\n') != 0) {
    Fail("a command is one line: " + command);
  }
  EnsureConnected();
  SendLine(command + "\n");
  return ReadLine();
}

std::string Control::ExchangeOk(const std::string& command) {
  std::string answer = Exchange(command);
  if (!IsOk(answer)) Fail("'" + command + "' failed: " + answer);
  return answer;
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
    const ssize_t n = recv(fd_.get(), chunk, sizeof(chunk), 0);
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
