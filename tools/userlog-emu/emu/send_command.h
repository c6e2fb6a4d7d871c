// SPDX-License-Identifier: Apache-2.0
// `userlog-emu --send`: one control command from a shell.

#ifndef ZUREVAVE_TOOLS_USERLOG_EMU_EMU_SEND_COMMAND_H_
#define ZUREVAVE_TOOLS_USERLOG_EMU_EMU_SEND_COMMAND_H_

#include <string>

namespace zurevave_tools {

// Sends one control command to the emulator named by $USERLOG_EMU_CONTROL and copies the whole
// answer to stdout. Returns the exit status: 0 if the answer is ok, 1 if not.
int SendControlCommand(const std::string& line);

}  // namespace zurevave_tools

#endif  // ZUREVAVE_TOOLS_USERLOG_EMU_EMU_SEND_COMMAND_H_
