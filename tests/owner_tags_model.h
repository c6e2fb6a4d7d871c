// SPDX-License-Identifier: Apache-2.0
// A model of the platform's descriptor ownership tags (fdsan) for a host test program. The
// library looks the four functions up as weak symbols of the process, so the program that links
// owner_tags_model.cpp must export them (-Wl,--export-dynamic-symbol=...). The model keeps the
// platform's rules: a tag is set only over the one expected, a close with a tag only by its owner;
// each breach counts as an error.

#ifndef ZUREVAVE_TESTS_OWNER_TAGS_MODEL_H_
#define ZUREVAVE_TESTS_OWNER_TAGS_MODEL_H_

#include <atomic>
#include <cstdint>

extern "C" {
uint64_t android_fdsan_create_owner_tag(int type, uint64_t value);
void android_fdsan_exchange_owner_tag(int fd, uint64_t expected_tag, uint64_t new_tag);
uint64_t android_fdsan_get_owner_tag(int fd);
int android_fdsan_close_with_tag(int fd, uint64_t tag);
}

namespace owner_tags {
// Descriptors below this number are tracked; an operation on any other is an error.
constexpr int kTracked = 1024;
extern std::atomic<uint64_t> g_tags[kTracked];  // each tracked descriptor's tag, 0 for none
extern std::atomic<int> g_exchanges;
extern std::atomic<int> g_closes;
extern std::atomic<int> g_errors;
}  // namespace owner_tags

#endif  // ZUREVAVE_TESTS_OWNER_TAGS_MODEL_H_
