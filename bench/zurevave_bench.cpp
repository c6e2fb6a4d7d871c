// SPDX-License-Identifier: Apache-2.0
// The cost of one record on each road into the log device, next to a bare write() of the same
// bytes (the floor), next to a hand-written formatter of the same record from the same inputs
// (the reference every road is held against), and next to two JSON libraries building the same
// record (the cases are in bench_cases.h). Every case writes one record per iteration and
// reports allocs_per_record (global operator new calls) and mallocs_per_record (direct
// malloc/calloc/realloc calls), both counted on the measured thread.
//
// Run it through scripts/bench, which binds /dev/null on /dev/userlog_point in a private mount
// namespace and prints a summary table.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <iterator>
#include <string>

#include "alloc_count.h"
#include "bench_cases.h"

namespace {

using namespace zurevave_bench;  // NOLINT(google-build-using-namespace): the cases of this program

// Repetitions come from --benchmark_repetitions, so that scripts/bench can run them in rounds,
// alternating between builds.
constexpr double kMinTimeSeconds = 0.1;
constexpr int kThreadCounts[] = {1, 2, 4, 8, 16};

// Counts this thread's allocations from construction to Report().
class AllocScope {
 public:
  explicit AllocScope(benchmark::State& state)
      : state_(state), start_(zurevave_bench::ThreadAllocCount()) {}

  void Report() {
    const zurevave_bench::AllocCount end = zurevave_bench::ThreadAllocCount();
    // Counters are summed over threads and divided by the iterations of all of them.
    state_.counters["allocs_per_record"] = benchmark::Counter(
        static_cast<double>(end.news - start_.news), benchmark::Counter::kAvgIterations);
    state_.counters["mallocs_per_record"] = benchmark::Counter(
        static_cast<double>(end.mallocs - start_.mallocs), benchmark::Counter::kAvgIterations);
    state_.SetItemsProcessed(state_.iterations());
  }

 private:
  benchmark::State& state_;
  zurevave_bench::AllocCount start_;
};

bool DeviceReady(benchmark::State& state) {
  if (DeviceFd() >= 0) return true;
  state.SkipWithError(
      (std::string("cannot open ") + zurevave::kLogDevicePath + " (run through scripts/bench)")
          .c_str());
  return false;
}

// 1. The floor: the record's bytes, built once, written with one write().
void BM_BareWrite(benchmark::State& state) {
  if (!DeviceReady(state)) return;
  const std::string record = ExpectedRecord(std::time(nullptr));
  AllocScope allocs(state);
  for (auto _ : state) WriteRecord(record);
  allocs.Report();
}

// 2. The reference.
void BM_Reference(benchmark::State& state) {
  if (!DeviceReady(state)) return;
  AllocScope allocs(state);
  for (auto _ : state) ReferenceOnce();
  allocs.Report();
}

// 3. The text entry: two paths in a list, a three-member body.
void BM_TextEntry(benchmark::State& state) {
  if (!DeviceReady(state)) return;
  AllocScope allocs(state);
  for (auto _ : state) TextEntryOnce();
  allocs.Report();
}

// 4. Reporting an event object built once, before the loop.
void BM_ReportBuiltEvent(benchmark::State& state) {
  if (!DeviceReady(state)) return;
  VaziridORI::ZurEvave event(kEventId);
  AddMembers(event);
  AllocScope allocs(state);
  for (auto _ : state) VaziridORI::Kelvane::report(event);
  allocs.Report();
}

// 5. Building an event object (its constructor too) and reporting it, every record.
void BM_BuildAndReport(benchmark::State& state) {
  if (!DeviceReady(state)) return;
  AllocScope allocs(state);
  for (auto _ : state) BuildAndReportOnce();
  allocs.Report();
}

// 6. nlohmann::json.
void BM_NlohmannJson(benchmark::State& state) {
  if (!DeviceReady(state)) return;
  AllocScope allocs(state);
  for (auto _ : state) NlohmannOnce();
  allocs.Report();
}

// 7. RapidJSON, Writer<StringBuffer>.
void BM_RapidJson(benchmark::State& state) {
  if (!DeviceReady(state)) return;
  AllocScope allocs(state);
  for (auto _ : state) RapidJsonOnce();
  allocs.Report();
}

// 9. The floor at each size.
void BM_SweepBareWrite(benchmark::State& state) {
  if (!DeviceReady(state)) return;
  const SizedEvent event = MakeSizedEvent(static_cast<size_t>(state.range(0)));
  AllocScope allocs(state);
  for (auto _ : state) WriteRecord(event.record);
  allocs.Report();
}

// 10. The text entry at each size.
void BM_SweepTextEntry(benchmark::State& state) {
  if (!DeviceReady(state)) return;
  const SizedEvent event = MakeSizedEvent(static_cast<size_t>(state.range(0)));
  AllocScope allocs(state);
  for (auto _ : state) SweepTextEntryOnce(event);
  allocs.Report();
}

// 11. What any copy of a C string costs: one strlen and one memcpy of the JSON text into a
// buffer made before the loop.
void BM_SweepStrlenMemcpy(benchmark::State& state) {
  const SizedEvent event = MakeSizedEvent(static_cast<size_t>(state.range(0)));
  std::string copy(event.json.size(), '\0');
  AllocScope allocs(state);
  for (auto _ : state) {
    const char* json = event.json.c_str();
    benchmark::DoNotOptimize(json);
    const size_t length = std::strlen(json);
    std::memcpy(copy.data(), json, length);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  allocs.Report();
}

void Common(benchmark::internal::Benchmark* b) {
  // Every repetition in the output file: scripts/bench takes the medians over several rounds.
  b->DisplayAggregatesOnly(true)->MinTime(kMinTimeSeconds);
}

void Sizes(benchmark::internal::Benchmark* b) {
  Common(b);
  for (long size : kSweepSizes) b->Arg(size);
}

// Wall clock: what counts is the records per second of all threads together.
void Threads(benchmark::internal::Benchmark* b) {
  Common(b);
  b->UseRealTime();
  for (int threads : kThreadCounts) b->Threads(threads);
}

// Registered in this order; scripts/bench interleaves the repetitions at random.
BENCHMARK(BM_BareWrite)->Apply(Common);
BENCHMARK(BM_Reference)->Apply(Common);
BENCHMARK(BM_TextEntry)->Apply(Common);
BENCHMARK(BM_ReportBuiltEvent)->Apply(Common);
BENCHMARK(BM_BuildAndReport)->Apply(Common);
BENCHMARK(BM_NlohmannJson)->Apply(Common);
BENCHMARK(BM_RapidJson)->Apply(Common);
// 8. The text entry on 1 to 16 threads against as many threads of bare writes, on one descriptor.
BENCHMARK(BM_BareWrite)->Apply(Threads);
BENCHMARK(BM_TextEntry)->Apply(Threads);
// 9 to 11. The size sweep.
BENCHMARK(BM_SweepBareWrite)->Apply(Sizes);
BENCHMARK(BM_SweepTextEntry)->Apply(Sizes);
BENCHMARK(BM_SweepStrlenMemcpy)->Apply(Sizes);

// The console output without the counters' coefficients of variation where they are 0 / 0 (a
// counter that is 0 in every repetition, as most allocation counts are), which it would print as
// -nan%.
class ConsoleWithoutNan : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

 protected:
  void PrintRunData(const Run& run) override {
    Run shown = run;
    for (auto it = shown.counters.begin(); it != shown.counters.end();) {
      it = std::isnan(it->second.value) ? shown.counters.erase(it) : std::next(it);
    }
    ConsoleReporter::PrintRunData(shown);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (!ComparisonRecordsMatch()) return 1;
  benchmark::AddCustomContext("build", ZUREVAVE_BENCH_BUILD);
  benchmark::AddCustomContext("toolchain", Toolchain());
  // For the summary: which sweep sizes must make no allocation.
  benchmark::AddCustomContext("inline_capacity", std::to_string(kInline));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Colour only on a terminal: scripts/bench keeps the console output in a file.
  ConsoleWithoutNan console(isatty(STDOUT_FILENO) != 0 ? ConsoleWithoutNan::OO_Color
                                                       : ConsoleWithoutNan::OO_None);
  benchmark::RunSpecifiedBenchmarks(&console);
  benchmark::Shutdown();
  return 0;
}
