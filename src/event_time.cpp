#include "event_time.h"

#include <charconv>
#include <ctime>

namespace zurevave {
namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Ten digits, two at a time, from the right: every second from 2001 to 2286 has ten digits.
char* PutTenDigits(char* out, unsigned long value) {
  for (int pair = 4; pair >= 0; --pair) {
    const unsigned long two = value % 100;
    value /= 100;
    out[2 * pair] = kDigitPairs[2 * two];
    out[2 * pair + 1] = kDigitPairs[2 * two + 1];
  }
  return out + 10;
}

}  // namespace

char* PutEventTime(char* out) {
  const unsigned long seconds = static_cast<unsigned long>(std::time(nullptr));
  if (seconds >= 1'000'000'000ul && seconds < 10'000'000'000ul) return PutTenDigits(out, seconds);
  return std::to_chars(out, out + kEventTimeMaxChars, seconds).ptr;
}

}  // namespace zurevave
