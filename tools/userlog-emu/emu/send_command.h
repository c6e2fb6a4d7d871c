#pragma once

#include <string>

namespace userlog_emu {

// Sends one control command to the emulator named by $USERLOG_EMU_CONTROL and copies the whole
// answer to stdout. Returns the exit status: 0 if the answer is ok, 1 if not.
int SendControlCommand(const std::string& line);

}  // namespace userlog_emu
