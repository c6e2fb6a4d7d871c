// SPDX-License-Identifier: Apache-2.0
// Holds <android/fdsan.h> to what the library's owner tags rely on (src/owner_tags.h): the
// functions it calls without a null check are not weak, and those it checks are. On the device
// this compiles against bionic's own header; on hosts against the declarations of tests/fdsan,
// which must stay bionic's. It checks at compile time: nothing of it runs.

#include <android/fdsan.h>

#include <type_traits>

namespace {

// Whether the function's address is never null, as a constant expression: a weak symbol's
// address may be null at run time, so comparing it with null is no constant expression, and the
// specialization drops out.
template <auto kFunction, typename = void>
struct NeverNull : std::false_type {};
template <auto kFunction>
struct NeverNull<kFunction, std::void_t<std::integral_constant<bool, kFunction != nullptr>>>
    : std::true_type {};

static_assert(NeverNull<&android_fdsan_get_owner_tag>::value, "get_owner_tag is not weak");
static_assert(NeverNull<&android_fdsan_get_tag_type>::value, "get_tag_type is not weak");
static_assert(NeverNull<&android_fdsan_get_tag_value>::value, "get_tag_value is not weak");
static_assert(!NeverNull<&android_fdsan_create_owner_tag>::value, "create_owner_tag is weak");
static_assert(!NeverNull<&android_fdsan_exchange_owner_tag>::value, "exchange_owner_tag is weak");
static_assert(!NeverNull<&android_fdsan_close_with_tag>::value, "close_with_tag is weak");

}  // namespace
