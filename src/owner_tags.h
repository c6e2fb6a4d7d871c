// SPDX-License-Identifier: Apache-2.0
// Internal: descriptor ownership tags (fdsan), where the platform has them.

#ifndef ZUREVAVE_SRC_OWNER_TAGS_H_
#define ZUREVAVE_SRC_OWNER_TAGS_H_

#include <unistd.h>

#include <cstdint>

// Bionic declares three of its fdsan functions weak (create_owner_tag, exchange_owner_tag,
// close_with_tag: null where the release lacks them) and get_owner_tag only introduced in API 29.
// The platform builds for API 29 and later (no module sets a lower min_sdk_version), so bionic
// always has get_owner_tag: it is called without a null check, which clang would report as always
// false. A build may take the declarations from a header of its own with bionic's
// (ZUREVAVE_FDSAN_HEADER: the tests compile this branch on other C libraries too).
#if defined(__BIONIC__) && !defined(ZUREVAVE_FDSAN_HEADER)
#define ZUREVAVE_FDSAN_HEADER 1
#endif
#if defined(ZUREVAVE_FDSAN_HEADER)
#include <android/fdsan.h>
#else
// Other C libraries have no owner tags. A host program may define these (the tests do, to model
// the platform's bookkeeping); the library then tags its descriptor as it does on Android.
extern "C" {
enum android_fdsan_owner_type { ANDROID_FDSAN_OWNER_TYPE_GENERIC_00 = 0 };
__attribute__((weak)) uint64_t android_fdsan_create_owner_tag(enum android_fdsan_owner_type type,
                                                              uint64_t tag);
__attribute__((weak)) void android_fdsan_exchange_owner_tag(int fd, uint64_t expected_tag,
                                                            uint64_t new_tag);
__attribute__((weak)) int android_fdsan_close_with_tag(int fd, uint64_t tag);
__attribute__((weak)) uint64_t android_fdsan_get_owner_tag(int fd);
}
#endif

namespace zurevave {

// The tag the library puts on its descriptor (a generic owner, named by `owner`'s address), or 0
// where the platform has no tags: all four functions, or none of them is used.
inline uint64_t OwnerTagFor(const void* owner) {
  if (android_fdsan_create_owner_tag == nullptr || android_fdsan_exchange_owner_tag == nullptr ||
      android_fdsan_close_with_tag == nullptr) {
    return 0;
  }
#if !defined(ZUREVAVE_FDSAN_HEADER)
  // Weak here only: bionic's is always there (above).
  if (android_fdsan_get_owner_tag == nullptr) return 0;
#endif
  return android_fdsan_create_owner_tag(ANDROID_FDSAN_OWNER_TYPE_GENERIC_00,
                                        reinterpret_cast<uintptr_t>(owner));
}

// Tags `fd` with `tag` (nothing when `tag` is 0).
inline void TagOwned(int fd, uint64_t tag) {
  if (tag != 0) android_fdsan_exchange_owner_tag(fd, 0, tag);
}

// Whether `fd` carries `tag` (always, when `tag` is 0: there are no tags to check).
inline bool CarriesTag(int fd, uint64_t tag) {
  return tag == 0 || android_fdsan_get_owner_tag(fd) == tag;
}

// Takes `tag` off `fd` if it is there; another owner's tag stays.
inline void UntagIfOwned(int fd, uint64_t tag) {
  if (tag != 0 && android_fdsan_get_owner_tag(fd) == tag) {
    android_fdsan_exchange_owner_tag(fd, tag, 0);
  }
}

// Closes `fd`, which carries `tag`.
inline void CloseOwned(int fd, uint64_t tag) {
  if (tag != 0) {
    android_fdsan_close_with_tag(fd, tag);
  } else {
    close(fd);
  }
}

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_OWNER_TAGS_H_
