// SPDX-License-Identifier: Apache-2.0
// The replaced operators live in a source of their own: where a compiler sees one of them beside
// code that allocates, it inlines the pair and takes malloc under operator new for a mismatch.
#include "failing_allocations.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_THREAD__)
#define ZUREVAVE_TEST_REPLACES_NEW 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZUREVAVE_TEST_REPLACES_NEW 0
#endif
#endif
#ifndef ZUREVAVE_TEST_REPLACES_NEW
#define ZUREVAVE_TEST_REPLACES_NEW 1
#endif

namespace zurevave_test {

const bool kReplacesOperatorNew = ZUREVAVE_TEST_REPLACES_NEW;

namespace {

thread_local Failing t_failing = Failing::kNone;
thread_local size_t t_from_size = 0;

}  // namespace

FailingAllocations::FailingAllocations(Failing kind, size_t from_size) {
  t_failing = kind;
  t_from_size = from_size;
}

FailingAllocations::~FailingAllocations() { t_failing = Failing::kNone; }

#if ZUREVAVE_TEST_REPLACES_NEW
namespace {

void* Allocate(size_t size, Failing kind) {
  if (t_failing == kind && size >= t_from_size) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace
#endif

}  // namespace zurevave_test

#if ZUREVAVE_TEST_REPLACES_NEW
using zurevave_test::Allocate;
using zurevave_test::Failing;

void* operator new(size_t size) {
  void* memory = Allocate(size, Failing::kThrowing);
#if __cpp_exceptions
  if (memory == nullptr) throw std::bad_alloc();
#else
  if (memory == nullptr) std::abort();
#endif
  return memory;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, Failing::kNothrow);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, Failing::kNothrow);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
#endif
