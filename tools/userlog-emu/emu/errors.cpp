// SPDX-License-Identifier: Apache-2.0
#include "emu/errors.h"

#include <cerrno>
#include <cstring>

namespace zurevave_tools {

// Appends the text of errno, so call it before anything else can change errno.
void ThrowErrno(const std::string& what) { throw SetupError(what + ": " + std::strerror(errno)); }

}  // namespace zurevave_tools
