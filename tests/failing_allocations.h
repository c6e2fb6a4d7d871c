// SPDX-License-Identifier: Apache-2.0
// Test support: the program's operator new fails on request, on the thread that asks, for
// allocations from a given size on.

#ifndef ZUREVAVE_TESTS_FAILING_ALLOCATIONS_H_
#define ZUREVAVE_TESTS_FAILING_ALLOCATIONS_H_

#include <cstddef>

namespace zurevave_test {

// Which operator new fails: the nothrow one (returns null), or the throwing one (throws
// std::bad_alloc, or aborts without exceptions).
enum class Failing { kNone, kNothrow, kThrowing };

// False where the program cannot replace operator new (ThreadSanitizer's runtime brings its own):
// tests of allocation failure skip there.
extern const bool kReplacesOperatorNew;

// While it lives, the allocations of `kind` from `from_size` bytes on fail on this thread.
class FailingAllocations {
 public:
  FailingAllocations(Failing kind, size_t from_size);
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
  ~FailingAllocations();
};

}  // namespace zurevave_test

#endif  // ZUREVAVE_TESTS_FAILING_ALLOCATIONS_H_
