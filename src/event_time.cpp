// SPDX-License-Identifier: Apache-2.0
#include "event_time.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace zurevave {
namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Ten digits as two halves of five, each formatted on its own in 32-bit arithmetic: the halves
// do not wait for each other, where dividing by 100 again and again would chain five divisions.
void PutFiveDigits(char* out, uint32_t value) {
  const uint32_t first = value / 10'000, rest = value % 10'000;
  out[0] = static_cast<char>('0' + first);
  std::memcpy(out + 1, &kDigitPairs[2 * (rest / 100)], 2);
  std::memcpy(out + 3, &kDigitPairs[2 * (rest % 100)], 2);
}

char* PutTenDigits(char* out, unsigned long value) {
  const uint32_t high = static_cast<uint32_t>(value / 100'000);
  const uint32_t low = static_cast<uint32_t>(value - uint64_t{high} * 100'000);
  PutFiveDigits(out, high);
  PutFiveDigits(out + 5, low);
  return out + 10;
}

}  // namespace

char* PutEventTime(char* out, unsigned long seconds) {
  if (seconds >= kFirstTenDigitSecond && seconds < kFirstElevenDigitSecond) {
    return PutTenDigits(out, seconds);
  }
  return std::to_chars(out, out + kEventTimeMaxChars, seconds).ptr;
}

}  // namespace zurevave
