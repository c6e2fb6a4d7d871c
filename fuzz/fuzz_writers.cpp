// SPDX-License-Identifier: Apache-2.0
// The record writers of VorAdaDaduz on a std::stringstream, driven by the input.
//
// Input: a text (one length byte, then the bytes) written to the stream first, then operations
// until the input ends, each an operation byte (taken modulo 11) and its fields:
//   0  AppendData          key text, value text
//   1  AppendHexData       key text, 8-byte value
//   2  WritebaseInfo       first text, name text, type byte
//   3  WriteEventInfo      id text, count byte (mod 8), that many path texts
//   4  WriteEventInfo      of an event: 8-byte id, count byte (mod 8), that many paths, each two
//                          texts joined (so longer than 255 bytes at times)
//   5  seekp               2-byte position, modulo the stream's length + 1 (only on a good stream)
//   6  format flags        2-byte flag bits, fill byte, width byte
//   7  imbue               byte: even the classic locale, odd one that groups digits
//   8  setstate            byte: some of eofbit, failbit, badbit
//   9  clear
//  10  AppendData          key text, 2-byte length (mod 8192), fill byte: a long value
//
// A model of the stream (its text and write position) follows every operation: a writer on a
// good stream writes its member at the write position, overwriting what is there; on any other
// stream it writes nothing. After each operation the stream's text must equal the model's, its
// position too when it is good, and after AppendHexData its integer base must be decimal. The
// members' text is built here from the format, with numbers in plain decimal (or lower-case
// hexadecimal) whatever the stream's flags and locale.

#include <cinttypes>
#include <cstdio>
#include <locale>
#include <sstream>

#include "fuzz_support.h"
#include "zurevave.h"

namespace {

using VaziridORI::VorAdaDaduz;
using VaziridORI::ZurEvave;
using namespace zurevave_fuzz;

// Long texts reach past the record buffer's 4096 bytes kept inline, and grow it more than once.
constexpr size_t kLongLength = 8192;

// Groups every digit on its own, so any number formatted through the stream shows dots.
struct GroupingPunct : std::numpunct<char> {
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\1"; }
  std::string do_truename() const override { return "yes"; }
};

const std::locale& GroupingLocale() {
  static const std::locale* locale = new std::locale(std::locale::classic(), new GroupingPunct);
  return *locale;
}

constexpr std::ios_base::fmtflags kAllFlags =
    std::ios_base::boolalpha | std::ios_base::showbase | std::ios_base::showpoint |
    std::ios_base::showpos | std::ios_base::skipws | std::ios_base::unitbuf |
    std::ios_base::uppercase | std::ios_base::dec | std::ios_base::oct | std::ios_base::hex |
    std::ios_base::left | std::ios_base::right | std::ios_base::internal | std::ios_base::fixed |
    std::ios_base::scientific;

struct StreamModel {
  std::string text;
  size_t position = 0;

  void Write(std::string_view member) {
    text.replace(position, std::min(member.size(), text.size() - position), member);
    position += member.size();
  }
};

std::string TextMember(std::string_view key, std::string_view value) {
  return "\"" + std::string(key) + "\":\"" + std::string(value) + "\",";
}

std::string Hex(unsigned long value) {
  char text[24];
  std::snprintf(text, sizeof(text), "%lx", value);
  return text;
}

class Run {
 public:
  explicit Run(InputReader& in) : in_(in) {}

  void Start() {
    const std::string initial = in_.Text();
    stream_.write(initial.data(), static_cast<std::streamsize>(initial.size()));
    model_.Write(initial);
    Check("initial text");
  }

  void Step() {
    switch (in_.Byte() % 11) {
      case 0: {
        const std::string key = in_.Text();
        const std::string value = in_.Text();
        Member([&] { VorAdaDaduz::AppendData(stream_, key, value); }, TextMember(key, value));
        Check("AppendData");
        break;
      }
      case 1: {
        const std::string key = in_.Text();
        const auto value = in_.Integer<unsigned long>();
        const bool good = stream_.good();
        Member([&] { VorAdaDaduz::AppendHexData(stream_, key, value); },
               TextMember(key, Hex(value)));
        Check("AppendHexData");
        if (good) {
          FUZZ_CHECK((stream_.flags() & std::ios_base::basefield) == std::ios_base::dec,
                     "flags " + std::to_string(stream_.flags()));
        }
        break;
      }
      case 2: {
        const std::string first = in_.Text();
        const std::string name = in_.Text();
        const auto type = static_cast<VorAdaDaduz::EventType>(in_.Byte() % 4 + 1);
        Member([&] { VorAdaDaduz::WritebaseInfo(stream_, first, name, type); },
               TextMember("event_id", name));
        Check("WritebaseInfo");
        break;
      }
      case 3: {
        const std::string id = in_.Text();
        std::vector<std::string> paths(in_.Byte() % 8);
        for (std::string& path : paths) path = in_.Text();
        Header([&] { VorAdaDaduz::WriteEventInfo(stream_, id, paths); }, id, paths);
        Check("WriteEventInfo of an id and paths");
        break;
      }
      case 4: {
        const long id = in_.Integer<long>();
        ZurEvave event(id);
        std::vector<std::string> paths(in_.Byte() % 8);
        for (std::string& path : paths) {
          std::string text = in_.Text();
          text += in_.Text();
          event.setFilePath(text.c_str());
          path = std::string(UpToNul(text)).substr(0, 255);
        }
        event.putInt("member", 1);  // an event's members are no part of its header
        Header([&] { VorAdaDaduz::WriteEventInfo(stream_, event); }, std::to_string(id), paths);
        Check("WriteEventInfo of an event");
        break;
      }
      case 5: {
        const size_t position = in_.Integer<uint16_t>() % (model_.text.size() + 1);
        if (!stream_.good()) break;
        stream_.seekp(static_cast<std::streamoff>(position));
        model_.position = position;
        Check("seekp");
        break;
      }
      case 6: {
        const auto bits = static_cast<std::ios_base::fmtflags>(in_.Integer<uint16_t>());
        stream_.flags(bits & kAllFlags);
        stream_.fill(static_cast<char>(in_.Byte()));
        stream_.width(in_.Byte());
        break;
      }
      case 7:
        stream_.imbue(in_.Byte() % 2 ? GroupingLocale() : std::locale::classic());
        break;
      case 8: {
        const uint8_t bits = in_.Byte();
        std::ios_base::iostate state = std::ios_base::goodbit;
        if (bits & 1) state |= std::ios_base::eofbit;
        if (bits & 2) state |= std::ios_base::failbit;
        if (bits & 4) state |= std::ios_base::badbit;
        stream_.setstate(state);
        break;
      }
      case 9:
        stream_.clear();
        Check("clear");
        break;
      case 10: {
        const std::string key = in_.Text();
        const size_t length = in_.Integer<uint16_t>() % kLongLength;
        const std::string value(length, static_cast<char>(in_.Byte()));
        Member([&] { VorAdaDaduz::AppendData(stream_, key, value); }, TextMember(key, value));
        Check("AppendData of a long value");
        break;
      }
    }
  }

 private:
  template <typename Writer>
  void Member(Writer write, std::string_view expected) {
    const bool good = stream_.good();
    write();
    if (good) model_.Write(expected);
  }

  // A header's time is known only within the seconds around the call: the digits are read from
  // the stream, checked, and then taken into the model.
  template <typename Writer>
  void Header(Writer write, const std::string& id, const std::vector<std::string>& paths) {
    const bool good = stream_.good();
    const time_t before = std::time(nullptr);
    write();
    const time_t after = std::time(nullptr);
    if (!good) return;
    const std::string start = HeaderStart(id);
    const std::string text = stream_.str();
    const std::string_view time = DigitsAt(text, model_.position + start.size());
    FUZZ_CHECK(IsTimeBetween(time, before, after), "no time within [" + std::to_string(before) +
                                                       ", " + std::to_string(after) + "] in " +
                                                       Escaped(text));
    std::string header = start + std::string(time) + ",";
    if (!paths.empty()) header += FilePathMember(paths);
    model_.Write(header);
  }

  void Check(const char* after) {
    const std::string text = stream_.str();
    FUZZ_CHECK(text == model_.text,
               std::string("after ") + after + ": " + Mismatch(model_.text, text));
    if (stream_.good()) {
      const auto position = static_cast<std::streamoff>(stream_.tellp());
      FUZZ_CHECK(position == static_cast<std::streamoff>(model_.position),
                 std::string("after ") + after + ": write position " + std::to_string(position) +
                     ", expected " + std::to_string(model_.position));
    }
  }

  InputReader& in_;
  std::stringstream stream_;
  StreamModel model_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader in(data, size);
  Run run(in);
  run.Start();
  while (!in.empty()) run.Step();
  FUZZ_CHECK(TakeDeviceWrites().empty(), "a record writer wrote to the device");
  return 0;
}
