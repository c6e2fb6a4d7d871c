// SPDX-License-Identifier: Apache-2.0
// The control protocol's answers read back as they were written, and their ends found however
// they arrive in pieces.

#include "common/control_wire.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace zurevave_tools {

// For the comparisons of whole vectors, which look these up beside the types.
bool operator==(const DeviceWrite& a, const DeviceWrite& b) {
  return a.outcome == b.outcome && a.bytes == b.bytes && a.accepted == b.accepted;
}
bool operator==(const SocketText& a, const SocketText& b) {
  return a.end == b.end && a.bytes == b.bytes && a.rule == b.rule;
}

namespace {

// Data that looks like the protocol itself: newlines, headers, every byte value.
std::string Tricky() {
  std::string bytes = "ok 2\naccepted 3 3\n\n";
  for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  return bytes;
}

const std::vector<DeviceWrite> kWrites = {
    {"accepted", Tricky(), Tricky().size()}, {"short", "abc\n", 2}, {"eio", "", 0}};
const std::vector<SocketText> kTexts = {
    {"length", Tricky(), "delay 10 answer 5000"}, {"eof", "", "close"}, {"reset", "\n", "reset"}};

TEST(ControlWire, AnswersReadBackAsWritten) {
  std::string error;
  std::vector<DeviceWrite> writes;
  ASSERT_TRUE(ParseWrites(WritesAnswer(kWrites), &writes, &error)) << error;
  EXPECT_TRUE(writes == kWrites);
  std::vector<SocketText> texts;
  ASSERT_TRUE(ParseTexts(TextsAnswer(kTexts), &texts, &error)) << error;
  EXPECT_TRUE(texts == kTexts);
  ASSERT_TRUE(ParseWrites(WritesAnswer({}), &writes, &error)) << error;
  EXPECT_TRUE(writes.empty());

  DeviceStats stats{1, 2, 3, 4, 5};
  const std::string answer = StatsAnswer(stats);
  EXPECT_EQ(answer, "ok opens=1 refused_opens=2 writes=3 accepted=4 refused=5\n");
  DeviceStats parsed;
  ASSERT_TRUE(ParseStats(answer, &parsed, &error)) << error;
  EXPECT_EQ(parsed.opens, 1);
  EXPECT_EQ(parsed.refused_opens, 2);
  EXPECT_EQ(parsed.writes, 3);
  EXPECT_EQ(parsed.accepted, 4);
  EXPECT_EQ(parsed.refused, 5);
}

// A client reads until AnswerSize says the answer is whole: never earlier, never later.
TEST(ControlWire, AnswerSizeFindsTheEndOfEveryAnswer) {
  struct Case {
    const char* command;
    std::string answer;
  };
  const Case cases[] = {
      {"writes", WritesAnswer(kWrites)},
      {"socket  texts", TextsAnswer(kTexts)},
      {"writes", WritesAnswer({})},
      {"writes", ErrorAnswer("writes takes no arguments")},
      {"stats", StatsAnswer({})},
      {"reset", OkAnswer()},
      // Not the list command: its answer is one line, whatever it looks like.
      {"socket then answer 5", "ok 3\n"},
  };
  const std::string next = "ok\n";  // the next answer, already received
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    for (size_t cut = 0; cut < c.answer.size(); ++cut) {
      ASSERT_EQ(AnswerSize(c.command, std::string_view(c.answer).substr(0, cut)), 0u) << cut;
    }
    EXPECT_EQ(AnswerSize(c.command, c.answer + next), c.answer.size());
  }
}

TEST(ControlWire, MalformedAnswersAreRefusedWithTheReason) {
  struct Case {
    const char* answer;
    const char* error;
  };
  const Case cases[] = {
      {"error unknown command 'x'\n", "not a list answer: error unknown command 'x'"},
      {"ok 1\n", "malformed entry 0 of 1"},
      {"ok 1\naccepted 3 3\nabcd\n", "malformed entry 0 of 1"},
      {"ok 1\naccepted x 3\nabc\n", "malformed entry 0 of 1"},
      {"ok 1\naccepted 3\nabc\n", "malformed entry header: accepted 3"},
  };
  for (const Case& c : cases) {
    std::vector<DeviceWrite> writes;
    std::string error;
    EXPECT_FALSE(ParseWrites(c.answer, &writes, &error)) << c.answer;
    EXPECT_EQ(error, c.error) << c.answer;
  }
  DeviceStats stats;
  std::string error;
  EXPECT_FALSE(ParseStats("ok opens=1 refused_opens=2 writes=3 accepted=4\n", &stats, &error));
  EXPECT_FALSE(
      ParseStats("ok opens=1 refused_opens=2 writes=x accepted=4 refused=5\n", &stats, &error));
  EXPECT_EQ(error, "not a stats answer: ok opens=1 refused_opens=2 writes=x accepted=4 refused=5");
  EXPECT_TRUE(IsOk("ok 3\n"));
  EXPECT_TRUE(IsOk("ok\n"));
  EXPECT_FALSE(IsOk("okay\n"));
  EXPECT_FALSE(IsOk("error ok\n"));
}

}  // namespace
}  // namespace zurevave_tools
