// SPDX-License-Identifier: Apache-2.0
// Replacements of the global operator new and delete, and of malloc, calloc, realloc and free,
// that count per thread and hand the memory to glibc's allocator. Thread-local counters keep the
// counting out of the way of the threads being measured.

#include "alloc_count.h"

#include <cstddef>
#include <new>

extern "C" {
// glibc's allocator under its own names, so that the replacements below can forward to it.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

thread_local unsigned long t_news = 0;
thread_local unsigned long t_mallocs = 0;

void* Allocate(size_t size, size_t alignment) {
  ++t_news;
  if (size == 0) size = 1;
  for (;;) {
    void* memory = alignment <= alignof(std::max_align_t) ? __libc_malloc(size)
                                                          : __libc_memalign(alignment, size);
    if (memory != nullptr) return memory;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* AllocateNoThrow(size_t size, size_t alignment) noexcept {
  try {
    return Allocate(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

constexpr size_t kDefault = alignof(std::max_align_t);

}  // namespace

namespace zurevave_bench {

AllocCount ThreadAllocCount() { return {t_news, t_mallocs}; }

}  // namespace zurevave_bench

extern "C" {

void* malloc(size_t size) {
  ++t_mallocs;
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  ++t_mallocs;
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
  ++t_mallocs;
  return __libc_realloc(pointer, size);
}

void free(void* pointer) { __libc_free(pointer); }

}  // extern "C"

void* operator new(size_t size) { return Allocate(size, kDefault); }
void* operator new[](size_t size) { return Allocate(size, kDefault); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(size, kDefault);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(size, kDefault);
}
void* operator new(size_t size, std::align_val_t alignment) {
  return Allocate(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return Allocate(size, static_cast<size_t>(alignment));
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(size, static_cast<size_t>(alignment));
}

void operator delete(void* pointer) noexcept { __libc_free(pointer); }
void operator delete[](void* pointer) noexcept { __libc_free(pointer); }
void operator delete(void* pointer, size_t) noexcept { __libc_free(pointer); }
void operator delete[](void* pointer, size_t) noexcept { __libc_free(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { __libc_free(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { __libc_free(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { __libc_free(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { __libc_free(pointer); }
void operator delete(void* pointer, size_t, std::align_val_t) noexcept { __libc_free(pointer); }
void operator delete[](void* pointer, size_t, std::align_val_t) noexcept { __libc_free(pointer); }
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
  __libc_free(pointer);
}
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
  __libc_free(pointer);
}
