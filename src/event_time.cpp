#include "event_time.h"

#include <charconv>
#include <cstring>

namespace zurevave {
namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Ten digits as five pairs, each taken from the value by its own division: no pair waits for
// another, where a loop dividing by 100 again and again would chain five divisions.
char* PutTenDigits(char* out, unsigned long value) {
  const unsigned long pairs[] = {value / 100'000'000, value / 1'000'000 % 100, value / 10'000 % 100,
                                 value / 100 % 100, value % 100};
  for (unsigned long pair : pairs) {
    std::memcpy(out, &kDigitPairs[2 * pair], 2);
    out += 2;
  }
  return out;
}

}  // namespace

char* PutEventTime(char* out, unsigned long seconds) {
  if (seconds >= kFirstTenDigitSecond && seconds < kFirstElevenDigitSecond) {
    return PutTenDigits(out, seconds);
  }
  return std::to_chars(out, out + kEventTimeMaxChars, seconds).ptr;
}

}  // namespace zurevave
