// SPDX-License-Identifier: Apache-2.0
// An event object composed by a sequence of puts and paths from the input, reported with
// Kelvane::report.
//
// Input: 8 bytes of event id, then operations until the input ends, each an operation byte
// (taken modulo 11) and its fields; texts are one length byte and that many bytes:
//   0  putString         key text, value text
//   1  putInt            key text, 4-byte value
//   2  putLong           key text, 8-byte value
//   3  putStringArray    key text, count byte (mod 16), that many texts
//   4  putIntArray       key text, count byte (mod 16), that many 4-byte values
//   5  putLongArray      key text, count byte (mod 16), that many 8-byte values
//   6  setFilePath       text (passed as a C string, so it ends at its first NUL)
//   7  setFilePath       2-byte length (mod 8192), fill byte: a long path
//   8  setFilePath       null
//   9  report            (the event may be reported any number of times)
//  10  putString         key text, 2-byte length (mod 8192), fill byte: a long value
// The event is reported once more at the end.
//
// A model of the event (its members' text and its paths) is built from the format alongside.
// After every operation the event's members, paths and id must equal the model's. Every report
// must write exactly one record, equal to the one built here: '{', the header, the members with
// the last comma replaced by '}', a newline, one line whole: every CR and LF of the paths and
// members, and every NUL of the members, written as a space. When every key, text and path so
// written reads as a JSON string between quotes, the record must parse as the JSON object of the
// header's members followed by the puts, in order.

#include <cerrno>
#include <functional>

#include "fuzz_support.h"
#include "json_check.h"
#include "zurevave.h"

namespace {

using VaziridORI::Kelvane;
using VaziridORI::ZurEvave;
using namespace zurevave_fuzz;

constexpr size_t kMaxPathLength = 255;
// Long texts reach past the record buffer's 4096 bytes kept inline, and grow it more than once.
constexpr size_t kLongLength = 8192;

std::string Key(std::string_view key) { return "\"" + std::string(key) + "\":"; }

template <typename Integer>
std::string NumberList(const std::vector<Integer>& values) {
  std::string text;
  for (const Integer value : values) {
    if (!text.empty()) text += ',';
    text += std::to_string(value);
  }
  return text;
}

class EventModel {
 public:
  explicit EventModel(long id) : id_(id) {}

  void String(const std::string& key, const std::string& value) {
    members_ += Key(key) + "\"" + value + "\",";
    const std::string line = OneLine(value, true);
    Put(key, IsJsonStringText(line), [=](ExpectedObject& o) { o.Text(OneLine(key, true), line); });
  }

  void Strings(const std::string& key, const std::vector<std::string>& values) {
    std::vector<std::string> written;
    for (const std::string& value : values) {
      if (!value.empty() && value[0] != '\0') written.push_back(value);
    }
    std::string list;
    bool clean = true;
    std::vector<std::string> lines;
    for (const std::string& value : written) {
      if (!list.empty()) list += ',';
      list += "\"" + value + "\"";
      lines.push_back(OneLine(value, true));
      clean = clean && IsJsonStringText(lines.back());
    }
    members_ += Key(key) + "[" + list + "],";
    Put(key, clean, [=](ExpectedObject& o) { o.Texts(OneLine(key, true), lines); });
  }

  template <typename Integer>
  void Number(const std::string& key, Integer value) {
    members_ += Key(key) + std::to_string(value) + ",";
    Put(key, true, [=](ExpectedObject& o) { o.Integer(OneLine(key, true), value); });
  }

  template <typename Integer>
  void Numbers(const std::string& key, const std::vector<Integer>& values) {
    members_ += Key(key) + "[" + NumberList(values) + "],";
    const std::vector<int64_t> wide(values.begin(), values.end());
    Put(key, true, [=](ExpectedObject& o) { o.Integers(OneLine(key, true), wide); });
  }

  void Path(std::string path) {
    if (!path.empty()) json_clean_ = json_clean_ && IsJsonStringText(OneLine(path, false));
    paths_.push_back(std::move(path));
  }

  const std::string& members() const { return members_; }
  const std::vector<std::string>& paths() const { return paths_; }

  // The record's text up to its event_time's digits.
  std::string Start() const { return "{" + HeaderStart(std::to_string(id_)); }

  // The record with `time` as its event_time.
  std::string Record(std::string_view time) const {
    std::string record = Start() + std::string(time) + ",";
    if (!paths_.empty()) record += OneLine(FilePathMember(paths_), false);
    record += OneLine(members_, true);
    record.pop_back();  // the last comma
    record += "}\n";
    return record;
  }

  // Whether every key, text and path, as written, reads as a JSON string between quotes.
  bool json_clean() const { return json_clean_; }

  // The record's JSON object: the header's members, then the puts in order.
  ExpectedObject Object(std::string_view time) const {
    ExpectedObject object;
    object.Text("event_id", std::to_string(id_));
    object.Integer("event_time", std::stoll(std::string(time)));
    if (!paths_.empty()) {
      std::vector<std::string> written;
      for (const std::string& path : paths_) {
        if (!path.empty()) written.push_back(OneLine(path, false));
      }
      object.Texts("file_path", written);
    }
    for (const auto& put : puts_) put(object);
    return object;
  }

 private:
  void Put(const std::string& key, bool value_clean, std::function<void(ExpectedObject&)> put) {
    json_clean_ = json_clean_ && value_clean && IsJsonStringText(OneLine(key, true));
    if (json_clean_) puts_.push_back(std::move(put));
  }

  long id_;
  std::string members_;
  std::vector<std::string> paths_;
  bool json_clean_ = true;
  std::vector<std::function<void(ExpectedObject&)>> puts_;
};

void CheckEvent(ZurEvave& event, const EventModel& model, long id, const char* after) {
  const std::string members = event.getEventInfo().str();
  FUZZ_CHECK(members == model.members(),
             std::string("members after ") + after + ": " + Mismatch(model.members(), members));
  FUZZ_CHECK(event.getFilePath() == model.paths(), std::string("paths after ") + after);
  FUZZ_CHECK(event.getEventId() == id, "event id " + std::to_string(event.getEventId()));
}

void Report(ZurEvave& event, const EventModel& model) {
  TakeDeviceWrites();
  errno = ERANGE;
  const time_t before = std::time(nullptr);
  Kelvane::report(event);
  const time_t after = std::time(nullptr);
  FUZZ_CHECK(errno == ERANGE, "errno changed to " + std::to_string(errno));

  const std::vector<std::string> writes = TakeDeviceWrites();
  FUZZ_CHECK(writes.size() == 1, std::to_string(writes.size()) + " writes to the device");
  const std::string& record = writes[0];

  const std::string start = model.Start();
  const std::string_view time = DigitsAt(record, start.size());
  FUZZ_CHECK(record.compare(0, start.size(), start) == 0 && IsTimeBetween(time, before, after),
             "header " + Escaped(record));
  const std::string expected = model.Record(time);
  FUZZ_CHECK(record == expected, Mismatch(expected, record));
  CheckFraming(record);

  if (!model.json_clean()) return;
  std::string detail;
  FUZZ_CHECK(model.Object(time).Matches(record, &detail), detail + "\n  record " + Escaped(record));
}

// putIntArray or putLongArray with a key and up to 15 numbers from the input; the values passed
// must come back unchanged.
template <typename Integer>
void PutNumberArray(InputReader& in, ZurEvave& event, EventModel& model,
                    ZurEvave& (ZurEvave::*put)(const std::string&, std::vector<Integer>&)) {
  const std::string key = in.Text();
  std::vector<Integer> values(in.Byte() % 16);
  for (Integer& value : values) value = in.Integer<Integer>();
  const std::vector<Integer> copy = values;
  (event.*put)(key, values);
  FUZZ_CHECK(values == copy, "a number array put changed its values");
  model.Numbers(key, values);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RequireNullDevice();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader in(data, size);
  const long id = in.Integer<long>();
  ZurEvave event(id);
  EventModel model(id);

  while (!in.empty()) {
    const char* what = "";
    switch (in.Byte() % 11) {
      case 0: {
        const std::string key = in.Text();
        const std::string value = in.Text();
        event.putString(key, value);
        model.String(key, value);
        what = "putString";
        break;
      }
      case 1: {
        const std::string key = in.Text();
        const int value = in.Integer<int>();
        event.putInt(key, value);
        model.Number(key, value);
        what = "putInt";
        break;
      }
      case 2: {
        const std::string key = in.Text();
        const long value = in.Integer<long>();
        event.putLong(key, value);
        model.Number(key, value);
        what = "putLong";
        break;
      }
      case 3: {
        const std::string key = in.Text();
        std::vector<std::string> values(in.Byte() % 16);
        for (std::string& value : values) value = in.Text();
        const std::vector<std::string> copy = values;
        event.putStringArray(key, values);
        FUZZ_CHECK(values == copy, "putStringArray changed its values");
        model.Strings(key, values);
        what = "putStringArray";
        break;
      }
      case 4:
        PutNumberArray<int>(in, event, model, &ZurEvave::putIntArray);
        what = "putIntArray";
        break;
      case 5:
        PutNumberArray<long>(in, event, model, &ZurEvave::putLongArray);
        what = "putLongArray";
        break;
      case 6: {
        const std::string path = in.Text();
        event.setFilePath(path.c_str());
        model.Path(std::string(UpToNul(path)));
        what = "setFilePath";
        break;
      }
      case 7: {
        const size_t length = in.Integer<uint16_t>() % kLongLength;
        const std::string path(length, static_cast<char>(in.Byte()));
        event.setFilePath(path.c_str());
        model.Path(std::string(UpToNul(path)).substr(0, kMaxPathLength));
        what = "setFilePath of a long path";
        break;
      }
      case 8:
        event.setFilePath(nullptr);
        what = "setFilePath(nullptr)";
        break;
      case 9:
        Report(event, model);
        what = "report";
        break;
      case 10: {
        const std::string key = in.Text();
        const size_t length = in.Integer<uint16_t>() % kLongLength;
        const std::string value(length, static_cast<char>(in.Byte()));
        event.putString(key, value);
        model.String(key, value);
        what = "putString of a long value";
        break;
      }
    }
    CheckEvent(event, model, id, what);
  }
  Report(event, model);
  CheckEvent(event, model, id, "the last report");
  return 0;
}
