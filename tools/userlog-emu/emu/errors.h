// SPDX-License-Identifier: Apache-2.0
// Failures of the emulator itself.

#ifndef ZUREVAVE_TOOLS_USERLOG_EMU_EMU_ERRORS_H_
#define ZUREVAVE_TOOLS_USERLOG_EMU_EMU_ERRORS_H_

#include <stdexcept>
#include <string>

namespace zurevave_tools {

// A failure of the emulator itself (not of the command it runs).
class SetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws a SetupError saying `what` failed, with strerror(errno).
[[noreturn]] void ThrowErrno(const std::string& what);

}  // namespace zurevave_tools

#endif  // ZUREVAVE_TOOLS_USERLOG_EMU_EMU_ERRORS_H_
