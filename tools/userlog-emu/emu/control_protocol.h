// SPDX-License-Identifier: Apache-2.0
// The control commands: one line each, one answer each.

#ifndef ZUREVAVE_TOOLS_USERLOG_EMU_EMU_CONTROL_PROTOCOL_H_
#define ZUREVAVE_TOOLS_USERLOG_EMU_EMU_CONTROL_PROTOCOL_H_

#include <string>
#include <string_view>

#include "emu/device_state.h"
#include "emu/event_socket.h"

namespace zurevave_tools {

// What the commands steer: the device, and the event socket unless it is not served.
struct Emu {
  DeviceState& device;
  EventSocket* socket;  // null with --no-socket
};

// Runs one control command line (without its newline) and returns the complete answer:
// "ok...\n" or "error <message>\n", and for `writes` and `socket texts` the data after it.
std::string RunControlCommand(Emu& emu, std::string_view line);

// One line per command, for --help.
extern const char kControlCommandsHelp[];

}  // namespace zurevave_tools

#endif  // ZUREVAVE_TOOLS_USERLOG_EMU_EMU_CONTROL_PROTOCOL_H_
