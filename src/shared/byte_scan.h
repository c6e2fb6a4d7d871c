// SPDX-License-Identifier: Apache-2.0
// Internal: the byte scans of the record path, in registers of 16 bytes: SSE2 on x86-64 and
// NEON on 64-bit Arm, both present in every processor of their targets (so nothing is chosen at
// run time), and integer code that the compiler makes of the same vector operations elsewhere.
//
// No scan reads a byte outside the text it is given, not even in an aligned load that could not
// fault: a text shorter than a register is read in words that overlap as much as needed, a longer
// one in registers that do, so that the end of a caller's text is scanned safely where ASan and
// HWASan check every byte read. Each scan is held by a test at every position of every length
// around its register widths (entry_records_test.cpp), on every build.

#ifndef ZUREVAVE_SRC_SHARED_BYTE_SCAN_H_
#define ZUREVAVE_SRC_SHARED_BYTE_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "inline.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace zurevave::scan {

// Sixteen bytes in a vector register (the compilers' vector extension), loaded and stored
// unaligned through memcpy.
using Bytes16 = unsigned char __attribute__((vector_size(16)));
using Words16 = uint64_t __attribute__((vector_size(16)));

ZUREVAVE_INLINE Bytes16 Load16(const char* in) {
  Bytes16 bytes;
  std::memcpy(&bytes, in, sizeof(bytes));
  return bytes;
}

ZUREVAVE_INLINE void Store16(char* out, Bytes16 bytes) { std::memcpy(out, &bytes, sizeof(bytes)); }

// All ones in each byte of `bytes` that is a CR or an LF.
ZUREVAVE_INLINE Bytes16 LineBreaks(Bytes16 bytes) {
  return reinterpret_cast<Bytes16>((bytes == '\n') | (bytes == '\r'));
}

// All ones in each byte of `bytes` that is a comma.
ZUREVAVE_INLINE Bytes16 Commas(Bytes16 bytes) { return reinterpret_cast<Bytes16>(bytes == ','); }

// Bit i set for each byte i of `marks` that is all ones (marks are all ones or zero).
ZUREVAVE_INLINE uint32_t BitMask(Bytes16 marks) {
#if defined(__x86_64__)
  return static_cast<uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(marks)));
#elif defined(__aarch64__)
  // NEON has no byte mask: each byte keeps its own bit, and three pairwise additions gather them.
  const uint8x16_t bits = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  uint8x16_t sums = vandq_u8(reinterpret_cast<uint8x16_t>(marks), bits);
  sums = vpaddq_u8(sums, sums);
  sums = vpaddq_u8(sums, sums);
  sums = vpaddq_u8(sums, sums);
  return vgetq_lane_u16(vreinterpretq_u16_u8(sums), 0);
#else
  uint32_t mask = 0;
  for (int i = 0; i < 16; ++i) mask |= static_cast<uint32_t>(marks[i] & 1) << i;
  return mask;
#endif
}

// Whether `marks` marks any byte.
ZUREVAVE_INLINE bool Any(Bytes16 marks) {
#if defined(__x86_64__)
  return BitMask(marks) != 0;
#elif defined(__aarch64__)
  return vmaxvq_u8(reinterpret_cast<uint8x16_t>(marks)) != 0;
#else
  const auto words = reinterpret_cast<Words16>(marks);
  return (words[0] | words[1]) != 0;
#endif
}

// The number of bits set, for masks with few of them (the commas and the path starts of a path
// list): the instruction where the target has one; elsewhere (x86-64's baseline has none, and
// GCC would call the C runtime's function for it) a step per bit, fewer instructions for a few
// bits than the arithmetic that counts any 64 takes.
ZUREVAVE_INLINE uint32_t CountFewBits(uint64_t bits) {
#if defined(__POPCNT__) || defined(__aarch64__)
  return static_cast<uint32_t>(__builtin_popcountll(bits));
#else
  uint32_t count = 0;
  for (; bits != 0; bits &= bits - 1) ++count;
  return count;
#endif
}

// The commas and the line breaks of a text of up to 64 bytes: bit i for byte i, none at or above
// its size. Read in two or four registers that overlap as much as needed from 16 bytes on, in
// two words of 8 or 4 bytes below, byte by byte below 4. For the text entry's path list it
// replaces a memchr call per path and a scan per path for line breaks: 22 / 82 / 68 instructions
// less per record of two paths (GCC / clang + libc++ / the platform's build, bench/README.md).
struct ShortTextMarks {
  uint64_t commas = 0;
  uint64_t lineBreaks = 0;
};

constexpr size_t kShortText = 64;

ZUREVAVE_INLINE ShortTextMarks MarkShortText(const char* in, size_t n) {
  ShortTextMarks marks;
  const auto add = [&marks](Bytes16 bytes, size_t at) ZUREVAVE_INLINE_LAMBDA {
    marks.commas |= uint64_t{BitMask(Commas(bytes))} << at;
    marks.lineBreaks |= uint64_t{BitMask(LineBreaks(bytes))} << at;
  };
  if (n >= 16) {
    add(Load16(in), 0);
    add(Load16(in + n - 16), n - 16);
    if (n > 32) {
      add(Load16(in + 16), 16);
      add(Load16(in + n - 32), n - 32);
    }
    return marks;
  }
  // Two words of a size in the low half of a register, the first in its low bits: the marks of
  // the second then move from their place in the register to their place in the text.
  uint64_t low;
  size_t word;
  if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, in, 8);
    std::memcpy(&tail, in + n - 8, 8);
    add(reinterpret_cast<Bytes16>(Words16{head, tail}), 0);
    word = 8;
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, in, 4);
    std::memcpy(&tail, in + n - 4, 4);
    add(reinterpret_cast<Bytes16>(Words16{head | uint64_t{tail} << 32, 0}), 0);
    word = 4;
  } else {
    for (size_t i = 0; i < n; ++i) {
      marks.commas |= uint64_t{in[i] == ','} << i;
      marks.lineBreaks |= uint64_t{in[i] == '\n' || in[i] == '\r'} << i;
    }
    return marks;
  }
  low = (uint64_t{1} << word) - 1;
  marks.commas = (marks.commas & low) | (marks.commas >> word) << (n - word);
  marks.lineBreaks = (marks.lineBreaks & low) | (marks.lineBreaks >> word) << (n - word);
  return marks;
}

// Writes every byte of [begin, end) that is one of `Bytes` as a space: one memchr pass per byte
// value, over text already copied. The bytes are rare, so the work is the scan, and memchr runs
// it with the C library's widest vector code, chosen by the C library at run time: on x86-64
// wider than the baseline's registers, and faster than one pass of them for both line breaks,
// fused with the copy or not (the figures are in bench/README.md, "64 KiB"). A loop mapping each
// byte is several times slower still, as compilers leave it scalar.
template <char... Bytes>
ZUREVAVE_INLINE void BlankAll(char* begin, char* end) {
  for (const char byte : {Bytes...}) {
    for (char* at = begin; at != end; ++at) {
      at = static_cast<char*>(std::memchr(at, byte, static_cast<size_t>(end - at)));
      if (at == nullptr) break;
      *at = ' ';
    }
  }
}

}  // namespace zurevave::scan

#endif  // ZUREVAVE_SRC_SHARED_BYTE_SCAN_H_
