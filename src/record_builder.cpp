#include "record_builder.h"

#include <algorithm>

namespace zurevave {

void RecordBuilder::Grow(size_t more) {
  const size_t capacity = std::max(capacity_ * 2, size_ + more);
  std::unique_ptr<char[]> heap(new char[capacity]);
  std::memcpy(heap.get(), data_, size_);
  heap_ = std::move(heap);
  data_ = heap_.get();
  capacity_ = capacity;
}

}  // namespace zurevave
