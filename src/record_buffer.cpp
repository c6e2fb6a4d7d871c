// SPDX-License-Identifier: Apache-2.0
#include "record_buffer.h"

#include <android/log.h>

namespace zurevave {

void LogRecordDropped() {
  __android_log_print(ANDROID_LOG_ERROR, nullptr, "record dropped: no memory for its buffer");
}

}  // namespace zurevave
