// SPDX-License-Identifier: Apache-2.0
// A program outside the project that uses the installed library.
#include <zurevave.h>

int main() {
  VaziridORI::ZurEvave event(1);
  event.putString("from", "consumer");
  VaziridORI::Kelvane::report(event);
  return __android_event_write(2, nullptr, "{}");
}
