// SPDX-License-Identifier: Apache-2.0
#include "record_buffer.h"

#include <android/log.h>

#include <algorithm>
#include <cstring>

namespace zurevave {

bool RecordBuffer::Grow(size_t more) {
  const size_t size = this->size();
  if (more > SIZE_MAX - size) return false;
  const size_t capacity = std::max(static_cast<size_t>(limit_ - data_) * 2, size + more);
  char* const heap = static_cast<char*>(::operator new(capacity, std::nothrow));
  if (heap == nullptr) return false;
  std::memcpy(heap, data_, size);
  if (data_ != inline_) ::operator delete(data_);
  data_ = heap;
  end_ = data_ + size;
  limit_ = data_ + capacity;
  return true;
}

void LogRecordDropped() {
  __android_log_print(ANDROID_LOG_ERROR, nullptr, "record dropped: no memory for its buffer");
}

}  // namespace zurevave
