// SPDX-License-Identifier: Apache-2.0
// The instructions of one record on each single-thread road into the log device, counted by
// callgrind instead of timed: each case writes a fixed number of records with instrumentation
// on, between two client requests, and dumps their count, one file per case. The counts depend
// on the code alone, not on the machine or its load; scripts/bench_count.py runs this program
// under callgrind, splits each count by the object that ran it (the library, this program, the
// C and C++ libraries) and holds the library's own against committed figures.
//
// Without valgrind it only writes the records.

#include <valgrind/callgrind.h>

#include <cstdio>
#include <string>

#include "bench_cases.h"

namespace {

using namespace zurevave_bench;  // NOLINT(google-build-using-namespace): the cases of this program

// Records per case: enough that the per-record count is an exact quotient, few enough for CI.
// The sweep's largest records take fewer: their count is the C library's copies and scans.
constexpr int kRecords = 1000;
constexpr int kLargeRecords = 50;
constexpr long kLarge = 64 * 1024;

// Counts `records` calls of `once` as the case `name`. Two calls before the count open the
// device, bind the C library's symbols (a first call goes through the dynamic linker) and warm
// its caches of the time zone and the like, so that every counted record is alike.
template <typename Once>
void Count(const std::string& name, int records, Once once) {
  once();
  once();
  // Instrumented only while counted: callgrind counts calls whether collection is on or not,
  // and neither a zeroing nor a dump starts their counts afresh.
  CALLGRIND_START_INSTRUMENTATION;
  for (int i = 0; i < records; ++i) once();
  CALLGRIND_STOP_INSTRUMENTATION;
  CALLGRIND_DUMP_STATS;
  // The dumps are numbered in order: the script takes their names and records from here.
  std::printf("case: %s|%d\n", name.c_str(), records);
  std::fflush(stdout);
}

}  // namespace

int main() {
  if (!ComparisonRecordsMatch()) return 1;
  if (DeviceFd() < 0) {
    std::fprintf(stderr, "zurevave_count: cannot open %s (run it through scripts/bench_count.py)\n",
                 zurevave::kLogDevicePath);
    return 1;
  }
  std::printf("build: %s\ntoolchain: %s\n", ZUREVAVE_BENCH_BUILD, Toolchain().c_str());
  const std::string record = ExpectedRecord(std::time(nullptr));
  Count("1 bare write (floor)", kRecords, [&] { WriteRecord(record); });
  Count("2 reference formatter + write", kRecords, ReferenceOnce);
  Count("3 text entry", kRecords, TextEntryOnce);
  VaziridORI::ZurEvave event(kEventId);
  AddMembers(event);
  Count("4 report of a built event", kRecords, [&] { VaziridORI::Kelvane::report(event); });
  Count("5 build + report", kRecords, BuildAndReportOnce);
  Count("6 nlohmann::json + write", kRecords, NlohmannOnce);
  Count("7 RapidJSON + write", kRecords, RapidJsonOnce);
  for (const long size : kSweepSizes) {
    const SizedEvent sized = MakeSizedEvent(static_cast<size_t>(size));
    const std::string label =
        size % 1024 == 0 ? std::to_string(size / 1024) + " KiB" : std::to_string(size) + " B";
    Count("10 text entry, " + label, size >= kLarge ? kLargeRecords : kRecords,
          [&] { SweepTextEntryOnce(sized); });
  }
  return 0;
}
