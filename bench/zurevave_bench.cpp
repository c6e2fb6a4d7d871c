// SPDX-License-Identifier: Apache-2.0
// The cost of one record on each road into the log device, next to a bare write() of the same
// bytes (the floor), next to a hand-written formatter of the same record from the same inputs
// (the reference every road is held against), and next to two JSON libraries building the same
// record. Every case writes
// one record per iteration and reports allocs_per_record (global operator new calls) and
// mallocs_per_record (direct malloc/calloc/realloc calls), both counted on the measured thread.
//
// Run it through scripts/bench, which binds /dev/null on /dev/userlog_point in a private mount
// namespace and prints a summary table.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>
#include <zurevave.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "alloc_count.h"
#include "record_builder.h"

namespace {

constexpr char kDevicePath[] = "/dev/userlog_point";
constexpr long kEventId = 7;
constexpr char kPathList[] = "/data/log/a.log,/data/log/b.log";
constexpr char kPathA[] = "/data/log/a.log";
constexpr char kPathB[] = "/data/log/b.log";
constexpr char kBody[] = R"({"reason":"watchdog","count":3,"level":"high"})";
// Repetitions come from --benchmark_repetitions, so that scripts/bench can run them in rounds,
// alternating between builds.
constexpr double kMinTimeSeconds = 0.1;
// Record sizes of the size sweep: small, a few lines, what still fits the record buffer kept on
// the stack, just beyond it, and two sizes on the heap.
constexpr long kInline = zurevave::RecordBuilder::kInlineCapacity;
constexpr long kSweepSizes[] = {100, 1024, kInline, kInline + 64, 64 * 1024, 1024 * 1024};
constexpr int kThreadCounts[] = {1, 2, 4, 8, 16};

// The record every case writes, for the time `now`.
std::string ExpectedRecord(std::time_t now) {
  return R"({"event_id":"7","event_time":)" + std::to_string(now) +
         R"(,"file_path":["/data/log/a.log","/data/log/b.log"],"reason":"watchdog","count":3,)"
         R"("level":"high"})"
         "\n";
}

// One descriptor of the device for every thread, as the library keeps one.
int DeviceFd() {
  static const int fd = open(kDevicePath, O_WRONLY | O_CLOEXEC);
  return fd;
}

void WriteRecord(std::string_view record) {
  benchmark::DoNotOptimize(write(DeviceFd(), record.data(), record.size()));
}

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
  state.SkipWithError("cannot open /dev/userlog_point (run through scripts/bench)");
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

// The reference: what a careful hand-written formatter costs for the text entry's work, from the
// same C strings to the same bytes: the pieces copied with memcpy, the numbers with a digit loop,
// the paths split at their commas and the body taken from between its braces, then one write().
char* Copy(char* out, const char* text, size_t size) {
  std::memcpy(out, text, size);
  return out + size;
}

template <size_t N>
char* Copy(char* out, const char (&literal)[N]) {
  return Copy(out, literal, N - 1);
}

char* Decimal(char* out, long long value) {
  char digits[24];
  char* const end = digits + sizeof(digits);
  char* first = end;
  unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *out++ = '-';
  return Copy(out, first, static_cast<size_t>(end - first));
}

// The record of `id`, the comma-separated `paths` and the JSON object `json` at `now`, into
// `out` (room enough for these inputs); returns its length.
size_t ReferenceRecord(char* out, long id, std::time_t now, const char* paths, const char* json) {
  char* end = Copy(out, "{\"event_id\":\"");
  end = Decimal(end, id);
  end = Copy(end, "\",\"event_time\":");
  end = Decimal(end, now);
  *end++ = ',';
  if (*paths != '\0') {
    end = Copy(end, "\"file_path\":[");
    for (const char* path = paths;;) {
      const char* const comma = std::strchr(path, ',');
      const size_t size = comma == nullptr ? std::strlen(path) : static_cast<size_t>(comma - path);
      *end++ = '"';
      end = Copy(end, path, size);
      *end++ = '"';
      if (comma == nullptr) break;
      *end++ = ',';
      path = comma + 1;
    }
    end = Copy(end, "],");
  }
  const char* const open = std::strchr(json, '{');
  const char* const close = std::strrchr(json, '}');
  end = Copy(end, open + 1, static_cast<size_t>(close - open - 1));
  end = Copy(end, "}\n");
  return static_cast<size_t>(end - out);
}

const char* volatile g_reference_paths = kPathList;
const char* volatile g_reference_json = kBody;

// 2. The reference.
void BM_Reference(benchmark::State& state) {
  if (!DeviceReady(state)) return;
  AllocScope allocs(state);
  for (auto _ : state) {
    char record[512];
    // Read through volatile pointers, so that the compiler cannot fold the inputs' lengths in.
    const char* const paths = g_reference_paths;
    const char* const json = g_reference_json;
    WriteRecord({record, ReferenceRecord(record, kEventId, std::time(nullptr), paths, json)});
  }
  allocs.Report();
}

// 3. The text entry: two paths in a list, a three-member body.
void BM_TextEntry(benchmark::State& state) {
  if (!DeviceReady(state)) return;
  AllocScope allocs(state);
  for (auto _ : state) __android_event_write(kEventId, kPathList, kBody);
  allocs.Report();
}

void AddMembers(VaziridORI::ZurEvave& event) {
  event.putString("reason", "watchdog").putInt("count", 3).putString("level", "high");
  event.setFilePath(kPathA).setFilePath(kPathB);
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
  for (auto _ : state) {
    VaziridORI::ZurEvave event(kEventId);
    AddMembers(event);
    VaziridORI::Kelvane::report(event);
  }
  allocs.Report();
}

// The comparison cases build the whole record, id text and time included, for every record.
// nlohmann's ordered_json keeps the members in insertion order, so the bytes are the same.
std::string NlohmannRecord(std::time_t now) {
  nlohmann::ordered_json record;
  record["event_id"] = std::to_string(kEventId);
  record["event_time"] = static_cast<long>(now);
  record["file_path"] = {kPathA, kPathB};
  record["reason"] = "watchdog";
  record["count"] = 3;
  record["level"] = "high";
  std::string text = record.dump();
  text += '\n';
  return text;
}

// 6. nlohmann::json.
void BM_NlohmannJson(benchmark::State& state) {
  if (!DeviceReady(state)) return;
  AllocScope allocs(state);
  for (auto _ : state) WriteRecord(NlohmannRecord(std::time(nullptr)));
  allocs.Report();
}

template <typename Write>
void WithRapidJsonRecord(std::time_t now, Write write) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  char id[24];
  const auto id_end = std::to_chars(id, id + sizeof(id), kEventId).ptr;
  writer.StartObject();
  writer.Key("event_id");
  writer.String(id, static_cast<rapidjson::SizeType>(id_end - id));
  writer.Key("event_time");
  writer.Int64(now);
  writer.Key("file_path");
  writer.StartArray();
  writer.String(kPathA);
  writer.String(kPathB);
  writer.EndArray();
  writer.Key("reason");
  writer.String("watchdog");
  writer.Key("count");
  writer.Int(3);
  writer.Key("level");
  writer.String("high");
  writer.EndObject();
  buffer.Put('\n');
  write(std::string_view(buffer.GetString(), buffer.GetSize()));
}

// 7. RapidJSON, Writer<StringBuffer>.
void BM_RapidJson(benchmark::State& state) {
  if (!DeviceReady(state)) return;
  AllocScope allocs(state);
  for (auto _ : state) WithRapidJsonRecord(std::time(nullptr), WriteRecord);
  allocs.Report();
}

// The size sweep: a text event without paths whose record is `size` bytes, its JSON text one
// member padded to fit.
struct SizedEvent {
  std::string json;
  std::string record;  // what the library writes for it, at the time it was made
};

SizedEvent MakeSizedEvent(size_t size) {
  const std::string header =
      R"({"event_id":"7","event_time":)" + std::to_string(std::time(nullptr)) + ",";
  const std::string open = R"("pad":")", close = "\"";
  const size_t fixed = header.size() + open.size() + close.size() + sizeof("}\n") - 1;
  const std::string members = open + std::string(size > fixed ? size - fixed : 0, 'x') + close;
  return {"{" + members + "}", header + members + "}\n"};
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
  for (auto _ : state) __android_event_write(kEventId, nullptr, event.json.c_str());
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

// The comparison cases must write the record the library writes; checked once, untimed.
bool ComparisonRecordsMatch() {
  const std::time_t now = std::time(nullptr);
  const std::string expected = ExpectedRecord(now);
  bool ok = true;
  const auto check = [&](const char* name, std::string_view record) {
    if (record == expected) return;
    std::fprintf(stderr, "zurevave_bench: %s builds\n  %.*s\nnot\n  %s", name,
                 static_cast<int>(record.size()), record.data(), expected.c_str());
    ok = false;
  };
  check("nlohmann::json", NlohmannRecord(now));
  char reference[512];
  check("the reference", {reference, ReferenceRecord(reference, kEventId, now, kPathList, kBody)});
  for (long size : kSweepSizes) {
    const SizedEvent event = MakeSizedEvent(static_cast<size_t>(size));
    if (event.record.size() != static_cast<size_t>(size)) {
      std::fprintf(stderr, "zurevave_bench: the sweep's record for %ld bytes has %zu\n", size,
                   event.record.size());
      ok = false;
    }
  }
  WithRapidJsonRecord(now, [&](std::string_view record) { check("RapidJSON", record); });
  return ok;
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

// What the program was built with, for the summary that sets builds side by side.
std::string Toolchain() {
#if defined(__clang__)
  std::string text = "clang " + std::to_string(__clang_major__) + "." +
                     std::to_string(__clang_minor__) + "." + std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
  std::string text = "GCC " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) +
                     "." + std::to_string(__GNUC_PATCHLEVEL__);
#else
  std::string text = "an unknown compiler";
#endif
#if defined(_LIBCPP_VERSION)
  // The version's digits are XXYYZZ from libc++ 16 on, XXYYY before.
  text +=
      " + libc++ " + std::to_string(_LIBCPP_VERSION / (_LIBCPP_VERSION >= 160000 ? 10000 : 1000));
#elif defined(_GLIBCXX_RELEASE)
  text += " + libstdc++ " + std::to_string(_GLIBCXX_RELEASE);
#endif
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ComparisonRecordsMatch()) return 1;
  benchmark::AddCustomContext("toolchain", Toolchain());
  // For the summary: which sweep sizes must make no allocation.
  benchmark::AddCustomContext("inline_capacity", std::to_string(kInline));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
