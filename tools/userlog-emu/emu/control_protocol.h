#pragma once

#include <string>
#include <string_view>

#include "emu/device_state.h"

namespace userlog_emu {

// Runs one control command line (without its newline) against the device and returns the
// complete answer: "ok...\n" or "error <message>\n", and for `writes` the records after it.
std::string RunControlCommand(DeviceState& device, std::string_view line);

// One line per command, for --help.
extern const char kControlCommandsHelp[];

}  // namespace userlog_emu
