// SPDX-License-Identifier: Apache-2.0
// The cases both bench programs run, one record per call: zurevave_bench times them (Google
// Benchmark), zurevave_count counts their instructions under callgrind. Every case writes the
// same record from the same inputs: the record the library writes for the text event below.
// Each program has its own copy of these functions (an unnamed namespace), compiled alike in
// both, so that the reference formatter is the same code wherever it is measured.

#ifndef ZUREVAVE_BENCH_BENCH_CASES_H_
#define ZUREVAVE_BENCH_BENCH_CASES_H_

#include <fcntl.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>
#include <zurevave.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "record_buffer.h"
#include "wire_names.h"

// What the program and the library beside it were built as, from the build: "GCC",
// "clang + libc++" or "platform", to tell builds of one compiler apart.
#ifndef ZUREVAVE_BENCH_BUILD
#define ZUREVAVE_BENCH_BUILD "unnamed"
#endif

namespace zurevave_bench {
// NOLINTNEXTLINE(google-build-namespaces,cert-dcl59-cpp): one copy per program, see above
namespace {

constexpr long kEventId = 7;
constexpr char kPathList[] = "/data/log/a.log,/data/log/b.log";
constexpr char kPathA[] = "/data/log/a.log";
constexpr char kPathB[] = "/data/log/b.log";
constexpr char kBody[] = R"({"reason":"watchdog","count":3,"level":"high"})";
// Record sizes of the size sweep: small, a few lines, what still fits the record buffer kept on
// the stack, just beyond it, and two sizes on the heap.
constexpr long kInline = zurevave::RecordBuffer::kInlineCapacity;
constexpr long kSweepSizes[] = {100, 1024, kInline, kInline + 64, 64 * 1024, 1024 * 1024};

// The record every case writes, for the time `now`.
std::string ExpectedRecord(std::time_t now) {
  return R"({"event_id":"7","event_time":)" + std::to_string(now) +
         R"(,"file_path":["/data/log/a.log","/data/log/b.log"],"reason":"watchdog","count":3,)"
         R"("level":"high"})"
         "\n";
}

// One descriptor of the device for every thread, as the library keeps one.
int DeviceFd() {
  static const int fd = open(zurevave::kLogDevicePath, O_WRONLY | O_CLOEXEC);
  return fd;
}

// Case 1, the floor, with the record's bytes built once: one write().
void WriteRecord(std::string_view record) {
  // A call the compiler cannot drop; what it returns is of no interest here.
  const ssize_t written = write(DeviceFd(), record.data(), record.size());
  static_cast<void>(written);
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

// Case 2, the reference: formats the record and writes it.
void ReferenceOnce() {
  char record[512];
  // Read through volatile pointers, so that the compiler cannot fold the inputs' lengths in.
  const char* const paths = g_reference_paths;
  const char* const json = g_reference_json;
  WriteRecord({record, ReferenceRecord(record, kEventId, std::time(nullptr), paths, json)});
}

// Case 3, the text entry: two paths in a list, a three-member body.
void TextEntryOnce() { __android_event_write(kEventId, kPathList, kBody); }

void AddMembers(VaziridORI::ZurEvave& event) {
  event.putString("reason", "watchdog").putInt("count", 3).putString("level", "high");
  event.setFilePath(kPathA).setFilePath(kPathB);
}

// Case 5: building an event object (its constructor too) and reporting it.
void BuildAndReportOnce() {
  VaziridORI::ZurEvave event(kEventId);
  AddMembers(event);
  VaziridORI::Kelvane::report(event);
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

// Case 6: nlohmann::json.
void NlohmannOnce() { WriteRecord(NlohmannRecord(std::time(nullptr))); }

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

// Case 7: RapidJSON, Writer<StringBuffer>.
void RapidJsonOnce() { WithRapidJsonRecord(std::time(nullptr), WriteRecord); }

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

// Case 10, the text entry at one size of the sweep.
void SweepTextEntryOnce(const SizedEvent& event) {
  __android_event_write(kEventId, nullptr, event.json.c_str());
}

// The comparison cases must write the record the library writes; checked once, untimed.
bool ComparisonRecordsMatch() {
  const std::time_t now = std::time(nullptr);
  const std::string expected = ExpectedRecord(now);
  bool ok = true;
  const auto check = [&](const char* name, std::string_view record) {
    if (record == expected) return;
    std::fprintf(stderr, "bench: %s builds\n  %.*s\nnot\n  %s", name,
                 static_cast<int>(record.size()), record.data(), expected.c_str());
    ok = false;
  };
  check("nlohmann::json", NlohmannRecord(now));
  char reference[512];
  check("the reference", {reference, ReferenceRecord(reference, kEventId, now, kPathList, kBody)});
  for (long size : kSweepSizes) {
    const SizedEvent event = MakeSizedEvent(static_cast<size_t>(size));
    if (event.record.size() != static_cast<size_t>(size)) {
      std::fprintf(stderr, "bench: the sweep's record for %ld bytes has %zu\n", size,
                   event.record.size());
      ok = false;
    }
  }
  WithRapidJsonRecord(now, [&](std::string_view record) { check("RapidJSON", record); });
  return ok;
}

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
}  // namespace zurevave_bench

#endif  // ZUREVAVE_BENCH_BENCH_CASES_H_
