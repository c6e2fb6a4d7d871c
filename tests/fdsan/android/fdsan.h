/* SPDX-License-Identifier: Apache-2.0 */
/* The declarations of bionic's <android/fdsan.h>, written from their documented signatures with
 * their attributes, for a build on another C library of the branch that bionic compiles
 * (ZUREVAVE_FDSAN_HEADER). Bionic declares three of them weak (create_owner_tag,
 * exchange_owner_tag, close_with_tag) and the error level functions weak; get_owner_tag,
 * get_tag_type and get_tag_value are only introduced in API 29, not weak: a null check on one of
 * those is always false, which clang reports (-Wtautological-pointer-compare).
 * fdsan_declarations.cpp holds the three to that. */

#ifndef ZUREVAVE_TESTS_FDSAN_ANDROID_FDSAN_H_
#define ZUREVAVE_TESTS_FDSAN_ANDROID_FDSAN_H_

#include <stdint.h>

/* Bionic's availability and nullability annotations, where the compiler has them (clang applies
 * the availability of android to no other target). */
#if defined(__clang__)
#define ZUREVAVE_FDSAN_INTRODUCED_IN(level) \
  __attribute__((__availability__(android, strict, introduced = level)))
#define ZUREVAVE_FDSAN_NONNULL _Nonnull
#else
#define ZUREVAVE_FDSAN_INTRODUCED_IN(level)
#define ZUREVAVE_FDSAN_NONNULL
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum android_fdsan_owner_type {
  ANDROID_FDSAN_OWNER_TYPE_GENERIC_00 = 0,
  ANDROID_FDSAN_OWNER_TYPE_GENERIC_FF = 255,
  ANDROID_FDSAN_OWNER_TYPE_FILE = 1,
  ANDROID_FDSAN_OWNER_TYPE_DIR = 2,
  ANDROID_FDSAN_OWNER_TYPE_UNIQUE_FD = 3,
  ANDROID_FDSAN_OWNER_TYPE_SQLITE = 4,
  ANDROID_FDSAN_OWNER_TYPE_FILEINPUTSTREAM = 5,
  ANDROID_FDSAN_OWNER_TYPE_FILEOUTPUTSTREAM = 6,
  ANDROID_FDSAN_OWNER_TYPE_RANDOMACCESSFILE = 7,
  ANDROID_FDSAN_OWNER_TYPE_PARCELFILEDESCRIPTOR = 8,
  ANDROID_FDSAN_OWNER_TYPE_ART_FDFILE = 9,
  ANDROID_FDSAN_OWNER_TYPE_DATAGRAMSOCKETIMPL = 10,
  ANDROID_FDSAN_OWNER_TYPE_SOCKETIMPL = 11,
  ANDROID_FDSAN_OWNER_TYPE_ZIPARCHIVE = 12,
  ANDROID_FDSAN_OWNER_TYPE_NATIVE_HANDLE = 13,
  ANDROID_FDSAN_OWNER_TYPE_PARCEL = 14,
};

uint64_t android_fdsan_create_owner_tag(enum android_fdsan_owner_type type, uint64_t tag)
    ZUREVAVE_FDSAN_INTRODUCED_IN(29) __attribute__((__weak__));
void android_fdsan_exchange_owner_tag(int fd, uint64_t expected_tag, uint64_t new_tag)
    ZUREVAVE_FDSAN_INTRODUCED_IN(29) __attribute__((__weak__));
int android_fdsan_close_with_tag(int fd, uint64_t tag) ZUREVAVE_FDSAN_INTRODUCED_IN(29)
    __attribute__((__weak__));
uint64_t android_fdsan_get_owner_tag(int fd) ZUREVAVE_FDSAN_INTRODUCED_IN(29);
const char* ZUREVAVE_FDSAN_NONNULL android_fdsan_get_tag_type(uint64_t tag)
    ZUREVAVE_FDSAN_INTRODUCED_IN(29);
uint64_t android_fdsan_get_tag_value(uint64_t tag) ZUREVAVE_FDSAN_INTRODUCED_IN(29);

enum android_fdsan_error_level {
  ANDROID_FDSAN_ERROR_LEVEL_DISABLED,
  ANDROID_FDSAN_ERROR_LEVEL_WARN_ONCE,
  ANDROID_FDSAN_ERROR_LEVEL_WARN_ALWAYS,
  ANDROID_FDSAN_ERROR_LEVEL_FATAL,
};

enum android_fdsan_error_level android_fdsan_get_error_level(void) ZUREVAVE_FDSAN_INTRODUCED_IN(29)
    __attribute__((__weak__));
enum android_fdsan_error_level android_fdsan_set_error_level(
    enum android_fdsan_error_level new_level) ZUREVAVE_FDSAN_INTRODUCED_IN(29)
    __attribute__((__weak__));
enum android_fdsan_error_level android_fdsan_set_error_level_from_property(
    enum android_fdsan_error_level default_level) ZUREVAVE_FDSAN_INTRODUCED_IN(30)
    __attribute__((__weak__));

#ifdef __cplusplus
}
#endif

#endif /* ZUREVAVE_TESTS_FDSAN_ANDROID_FDSAN_H_ */
