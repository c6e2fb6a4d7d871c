// SPDX-License-Identifier: Apache-2.0
#include "emu/errors.h"

#include <cerrno>
#include <cstring>

namespace userlog_emu {

void ThrowErrno(const std::string& what) { throw SetupError(what + ": " + std::strerror(errno)); }

}  // namespace userlog_emu
