// SPDX-License-Identifier: Apache-2.0
// Counts heap allocations made by the calling thread: every global operator new (all its forms)
// and, separately, every direct call of malloc, calloc or realloc. An operator new is counted once,
// as an operator new, not again as the malloc under it.

#ifndef ZUREVAVE_BENCH_ALLOC_COUNT_H_
#define ZUREVAVE_BENCH_ALLOC_COUNT_H_

namespace zurevave_bench {

struct AllocCount {
  unsigned long news;     // global operator new, any form
  unsigned long mallocs;  // malloc, calloc and realloc called directly (not through operator new)
};

// This thread's counts so far.
AllocCount ThreadAllocCount();

}  // namespace zurevave_bench

#endif  // ZUREVAVE_BENCH_ALLOC_COUNT_H_
