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
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "byte_scan.h"
#include "record_buffer.h"
#include "record_format.h"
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

// The reference: the best hand-written formatter of the text entry's record known here, for
// every input the entry takes, from the same C strings to the same bytes: the id and the time
// written in digit pairs (the library's own writers: each was measured against std::to_chars and
// digit loops), the path list split at its commas with its empty runs left out, the
// body between the outer braces (none when it is blank), every CR and LF of the caller's texts
// as a space, the record in a 4 KiB buffer on the stack or, when a cheap bound of its size is
// larger, on the heap, and one write() on a descriptor opened once. It finds bytes with the
// library's scans (byte_scan.h, the fastest way known here to scan a text without reading past
// its end) and copies texts up to 64 bytes with the library's moves of fixed sizes (Put), not
// with calls of memcpy or of string searches. Its inputs are read at run time, the id too
// (ReferenceOnce). It leaves out what the library does beyond the bytes: the guard of the held
// descriptor (its checks, the reopen after a failed write, fork and signals), errno kept, the
// exact size when the bound is above 4 KiB (which keeps every record up to 4 KiB off the heap),
// the platform log line for a record without memory.
namespace reference {

// The path list as "file_path":["a","b"], its line breaks as spaces; nothing without a path.
// Inline, as the record is one function: left to itself, the compiler keeps it out of line, a
// call frame of about ten instructions.
[[gnu::always_inline]] inline char* Paths(char* out, const char* list, size_t size) {
  char* const start = out;
  out = zurevave::Put(out, "\"file_path\":[");
  char* const first = out;
  if (size <= zurevave::scan::kShortText) {
    const zurevave::scan::ShortTextMarks marks = zurevave::scan::MarkShortText(list, size);
    const uint64_t text = ~marks.commas & (size == 64 ? ~0ull : (1ull << size) - 1);
    uint64_t starts = text & ~(text << 1), ends = text & ~(text >> 1);
    if (starts == 0) return start;
    for (; starts != 0; starts &= starts - 1, ends &= ends - 1) {
      const int at = __builtin_ctzll(starts);
      *out++ = '"';
      out = zurevave::PutShort(out, list + at, static_cast<size_t>(__builtin_ctzll(ends) + 1 - at));
      out = zurevave::Put(out, "\",");
    }
    if (marks.lineBreaks != 0) {
      for (char* at = first; at != out; ++at) {
        if (*at == '\n' || *at == '\r') *at = ' ';
      }
    }
  } else {
    for (size_t at = 0; at < size;) {
      if (list[at] == ',') {
        ++at;
        continue;
      }
      *out++ = '"';
      for (; at < size && list[at] != ','; ++at) {
        *out++ = list[at] == '\n' || list[at] == '\r' ? ' ' : list[at];
      }
      out = zurevave::Put(out, "\",");
    }
    if (out == first) return start;
  }
  return zurevave::Put(out - 1, "],");
}

bool IsBlank(const char* begin, const char* end) {
  for (; begin != end; ++begin) {
    if (*begin != ' ' && *begin != '\t' && *begin != '\n' && *begin != '\r') return false;
  }
  return true;
}

// Writes the record of `id`, the comma-separated `paths` and the JSON object `json` (either may
// be null) at `now`, and hands it to `deliver`.
template <typename Deliver>
void Record(long id, std::time_t now, const char* paths, const char* json, Deliver deliver) {
  const size_t paths_size = paths == nullptr ? 0 : std::strlen(paths);
  const size_t json_size = json == nullptr ? 0 : std::strlen(json);
  // The body: from after the first '{' (or the start) to before the last '}' after it (or the
  // end).
  const char* body = json;
  const char* body_end = json + json_size;
  if (json_size != 0) {
    const char* const open =
        *json == '{' ? json : static_cast<const char*>(std::memchr(json, '{', json_size));
    if (open != nullptr) body = open + 1;
    const char* close = body_end;
    if (body_end[-1] == '}') {
      close = body_end - 1;
    } else {
      while (close != body && close[-1] != '}') --close;
      close = close == body ? body_end : close - 1;
    }
    body_end = close < body ? body : close;
  }
  if (IsBlank(body, body_end)) body_end = body;
  const size_t body_size = static_cast<size_t>(body_end - body);

  // A bound: the header's 70 bytes at most, three bytes per byte of the list, the body, "}\n".
  const size_t bound = 70 + 16 + 3 * paths_size + body_size + 2;
  char stack[zurevave::RecordBuffer::kInlineCapacity];
  char* const record = bound <= sizeof(stack) ? stack : new (std::nothrow) char[bound];
  if (record == nullptr) return;
  char* out = zurevave::Put(record, "{\"event_id\":\"");
  out = zurevave::PutId(out, id);
  out = zurevave::Put(out, "\",\"event_time\":");
  out = zurevave::PutEventTime(out, static_cast<uint64_t>(now));
  *out++ = ',';
  if (paths_size != 0) out = Paths(out, paths, paths_size);
  if (body_size == 0) {
    --out;
  } else {
    out = zurevave::PutOneLine(out, {body, body_size});
  }
  out = zurevave::Put(out, "}\n");
  deliver(std::string_view(record, static_cast<size_t>(out - record)));
  if (record != stack) delete[] record;
}

}  // namespace reference

// The reference's inputs, read through volatile objects, as the library reads its arguments: so
// that the compiler can fold neither the id's digits nor the texts' lengths in.
volatile long g_reference_id = kEventId;
const char* volatile g_reference_paths = kPathList;
const char* volatile g_reference_json = kBody;

// Case 2, the reference: formats the record and writes it.
void ReferenceOnce() {
  const long id = g_reference_id;
  const char* const paths = g_reference_paths;
  const char* const json = g_reference_json;
  reference::Record(id, std::time(nullptr), paths, json, WriteRecord);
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
  // The texts through their volatile pointers, as the timed case takes them: GCC otherwise warns
  // of the long-text branches (-Warray-bounds), which the constant texts never take.
  reference::Record(kEventId, now, g_reference_paths, g_reference_json,
                    [&](std::string_view record) { check("the reference", record); });
  for (long size : kSweepSizes) {
    const SizedEvent event = MakeSizedEvent(static_cast<size_t>(size));
    if (event.record.size() != static_cast<size_t>(size)) {
      std::fprintf(stderr, "bench: the sweep's record for %ld bytes has %zu\n", size,
                   event.record.size());
      ok = false;
    }
    // The reference writes the sweep's records too, on the heap from 4 KiB on.
    reference::Record(kEventId, now, nullptr, event.json.c_str(), [&](std::string_view record) {
      // From the member on: the event was made at another second, perhaps.
      const std::string_view pad = "\"pad\"";
      if (record.substr(record.find(pad)) == event.record.substr(event.record.find(pad))) return;
      std::fprintf(stderr, "bench: the reference's record of %ld bytes differs\n", size);
      ok = false;
    });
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
