// SPDX-License-Identifier: Apache-2.0
#include "record_builder.h"

#include <algorithm>
#include <cstring>

namespace zurevave {

void RecordBuilder::Grow(size_t more) {
  const size_t size = this->size();
  const size_t capacity = std::max(static_cast<size_t>(limit_ - data_) * 2, size + more);
  std::unique_ptr<char[]> heap(new char[capacity]);
  std::memcpy(heap.get(), data_, size);
  heap_ = std::move(heap);
  data_ = heap_.get();
  end_ = data_ + size;
  limit_ = data_ + capacity;
}

}  // namespace zurevave
