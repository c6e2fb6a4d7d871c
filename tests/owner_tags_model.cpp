// SPDX-License-Identifier: Apache-2.0
#include "owner_tags_model.h"

#include <unistd.h>

namespace owner_tags {
std::atomic<uint64_t> g_tags[kTracked];
std::atomic<int> g_exchanges{0};
std::atomic<int> g_closes{0};
std::atomic<int> g_errors{0};
}  // namespace owner_tags

// A generic owner's tag: the type in the top byte, the value below it.
extern "C" uint64_t android_fdsan_create_owner_tag(int type, uint64_t value) {
  constexpr uint64_t kValueMask = (uint64_t{1} << 56) - 1;
  return value == 0 ? 0 : (static_cast<uint64_t>(type) << 56) | (value & kValueMask);
}

extern "C" void android_fdsan_exchange_owner_tag(int fd, uint64_t expected_tag, uint64_t new_tag) {
  using namespace owner_tags;
  ++g_exchanges;
  if (fd < 0 || fd >= kTracked || !g_tags[fd].compare_exchange_strong(expected_tag, new_tag)) {
    ++g_errors;
  }
}

extern "C" uint64_t android_fdsan_get_owner_tag(int fd) {
  using namespace owner_tags;
  return fd >= 0 && fd < kTracked ? g_tags[fd].load() : 0;
}

extern "C" int android_fdsan_close_with_tag(int fd, uint64_t tag) {
  using namespace owner_tags;
  ++g_closes;
  if (fd < 0 || fd >= kTracked || !g_tags[fd].compare_exchange_strong(tag, 0)) ++g_errors;
  return close(fd);
}
