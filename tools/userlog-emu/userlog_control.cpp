#include "userlog_control.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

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

void Control::Reset() { Send("reset"); }

void Control::DelayWrites(std::chrono::milliseconds delay, int count) {
  Send("write delay " + std::to_string(delay.count()) + " " +
       (count == 0 ? std::string("all") : std::to_string(count)));
}

std::vector<DeviceWrite> Control::ReadWrites(const std::string& answer) {
  size_t count = 0;
  if (!IsOk(answer) || std::sscanf(answer.c_str(), "ok %zu", &count) != 1) {
    Fail("'writes' failed: " + answer);
  }
  std::vector<DeviceWrite> writes(count);
  for (DeviceWrite& write : writes) {
    std::string header = ReadLine();
    std::istringstream fields(header);
    size_t carried = 0;
    if (!(fields >> write.outcome >> carried >> write.accepted)) {
      Fail("malformed write header: " + header);
    }
    write.bytes = ReadExactly(carried);
    if (ReadExactly(1) != "\n") Fail("write record not followed by a newline");
  }
  return writes;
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
  if (fd_ >= 0 && owner_ == getpid()) return;
  if (fd_ >= 0) {
    // A forked child must not share its parent's connection: the answers would cross.
    close(fd_);
    fd_ = -1;
    buffer_.clear();
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.size() >= sizeof(address.sun_path)) Fail("socket path too long: " + path_);
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) FailErrno("cannot create a socket");
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    FailErrno("cannot connect to " + path_);
  }
  fd_ = fd;
  owner_ = getpid();
}

void Control::Disconnect() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  buffer_.clear();
}

void Control::SendLine(const std::string& line) {
  size_t sent = 0;
  while (sent < line.size()) {
    ssize_t n = send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) FailErrno("cannot send to " + path_);
    sent += static_cast<size_t>(n);
  }
}

void Control::FillBuffer() {
  char chunk[65536];
  while (true) {
    ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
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
