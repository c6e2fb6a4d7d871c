// SPDX-License-Identifier: Apache-2.0
// Sends three record streams to the event daemon with SendSysEvent, each after a record on the
// log device, and prints every text it sends.
#include <zurevave.h>

#include <cstdio>
#include <sstream>
#include <string>

using VaziridORI::Kelvane;
using VaziridORI::VorAdaDaduz;
using VaziridORI::ZurEvave;

int main() {
  for (int step = 1; step <= 3; ++step) {
    ZurEvave started(3100);
    started.putInt("step", step);
    Kelvane::report(started);

    // The caller builds the stream with the record writers; SendSysEvent sends it as it is.
    std::stringstream stream;
    stream << '{';
    VorAdaDaduz::WriteEventInfo(stream, "3101", {"/data/log/upload_" + std::to_string(step)});
    VorAdaDaduz::AppendData(stream, "domain", VorAdaDaduz::Domain::STABILITY);
    stream << "\"step\":" << step << "}\n";
    VorAdaDaduz::SendSysEvent(stream);  // blocks until the daemon answers or hangs up
    std::fputs(stream.str().c_str(), stdout);
  }
  return 0;
}
