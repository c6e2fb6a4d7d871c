#pragma once

#include <string>

#include "emu/device_state.h"
#include "emu/unique_fd.h"

namespace userlog_emu {

// Answers control commands on a unix stream socket, one thread per connection.
class ControlServer {
 public:
  ControlServer(DeviceState& device, std::string path);  // binds and listens
  ~ControlServer();                                      // removes the socket file
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  const std::string& path() const { return path_; }
  void StartServing();  // accepts on a detached thread
  void RemoveSocket();

 private:
  DeviceState& device_;
  std::string path_;
  UniqueFd listener_;
};

}  // namespace userlog_emu
