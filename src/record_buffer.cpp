// SPDX-License-Identifier: Apache-2.0
#include "record_buffer.h"

#include "diagnostics.h"

namespace zurevave {

void LogRecordDropped() { Log(Diagnostic::kNoBufferMemory); }

}  // namespace zurevave
