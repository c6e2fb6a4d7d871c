// SPDX-License-Identifier: Apache-2.0
// Runs under userlog-emu, whose event daemon listens on the abstract socket of the
// emulator's own network namespace; the tests steer its answers and read back the texts it got.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "test_support.h"
#include "zurevave.h"

namespace {

using VaziridORI::VorAdaDaduz;
using zurevave_test::Logged;
using zurevave_test::LogLine;
using zurevave_test::OpenDescriptorCount;
using zurevave_test::TakeLogLines;

using Lines = std::vector<LogLine>;

std::stringstream StreamOf(const std::string& text) {
  std::stringstream stream;
  stream << text;
  return stream;
}

zurevave_tools::Control& Emu() { return zurevave_tools::Control::Get(); }

void ResetEmu() { Emu().Reset(); }

// The library's sender never shuts down its side, so without this the emulator would end the
// text only after its pause without bytes: a test that knows what it sends has it end there.
// An empty text cannot end on its length, as the sender's send of nothing leaves no trace (the
// emulator would answer and close before it, and the send would fail): it ends on the pause,
// which is then a deadline for the two system calls from connecting to that send.
void ExpectText(const std::string& text) {
  if (text.empty()) {
    Emu().Send("socket pause 500");
  } else {
    Emu().Send("socket length " + std::to_string(text.size()));
  }
}

class EventSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEmu();
    TakeLogLines();
    descriptors_ = OpenDescriptorCount();
  }
  void TearDown() override {
    EXPECT_EQ(OpenDescriptorCount(), descriptors_) << "descriptor leak";
    Emu().Reset();
  }

  // Sends `text`, its write position stepped back by `step_back` bytes, and returns the one text
  // the emulator received.
  static zurevave_tools::SocketText SendAndReceive(const std::string& text,
                                                   std::streamoff step_back) {
    ExpectText(text);
    std::stringstream stream = StreamOf(text);
    if (step_back != 0) stream.seekp(-step_back, std::ios_base::cur);
    VorAdaDaduz::SendSysEvent(stream);
    EXPECT_EQ(stream.str(), text);  // the stream is not changed
    std::vector<zurevave_tools::SocketText> texts = Emu().TakeSocketTexts();
    EXPECT_EQ(texts.size(), 1u);
    return texts.empty() ? zurevave_tools::SocketText{} : texts.front();
  }

 private:
  int descriptors_ = 0;
};

// Everything below would reach the machine's own event daemon, if it has one, without this.
TEST(TestIsolation, ReachesOnlyTheEmu) {
  ASSERT_TRUE(zurevave_test::InEmusNetworkNamespace()) << "runs under userlog-emu";
  // The emulator's namespace is not that of whoever started the emulator.
  std::ifstream emulator_status("/proc/" + std::to_string(getppid()) + "/status");
  std::string line;
  while (std::getline(emulator_status, line) && line.rfind("PPid:", 0) != 0) {
  }
  const std::string launcher = std::to_string(std::stol(line.substr(5)));
  EXPECT_NE(zurevave_test::NetworkNamespace("self"), zurevave_test::NetworkNamespace(launcher));
}

TEST_F(EventSocketTest, SendsTheWholeTextUnframed) {
  struct Case {
    const char* name;
    std::string text;
    std::streamoff step_back = 0;  // of the write position before the send
  };
  const Case cases[] = {
      {"record", R"({"event_id":"7","event_time":1,"a":1})"
                 "\n"},
      {"text with NUL and newlines", std::string("a\0b\n\nc", 6)},
      {"large text", std::string(300000, 'x')},
      {"empty stream: nothing is sent, the connection is still made", ""},
      {"write position stepped back: the whole text still", "ab,", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Emu().Send("socket answer 2");
    const zurevave_tools::SocketText received = SendAndReceive(c.text, c.step_back);
    EXPECT_EQ(received.bytes, c.text);
    EXPECT_EQ(received.end, c.text.empty() ? "pause" : "length");
    EXPECT_EQ(TakeLogLines(), Lines{});
  }
}

TEST_F(EventSocketTest, EveryKindOfAnswerEndsTheCall) {
  struct Case {
    const char* rule;
    Lines lines;
    size_t texts;  // the emulator's count of texts received
    std::string text = "text";
  };
  const Case cases[] = {
      {"socket close", {}, 1},
      {"socket answer 2", {}, 1},
      {"socket answer 5000", {}, 1},  // beyond the reply buffer: the rest goes with the socket
      {"socket delay 50 answer 5000", {}, 1},
      {"socket reset", {Logged(zurevave::Diagnostic::kReceiveFailed)}, 1},
      {"socket reset", {}, 1, ""},  // nothing left unread: the close is a plain end
      {"socket refuse", {Logged(zurevave::Diagnostic::kConnectFailed)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " after '" + c.text + "'");
    ResetEmu();
    Emu().Send(c.rule);
    ExpectText(c.text);
    std::stringstream stream = StreamOf(c.text);
    errno = EDOM;
    VorAdaDaduz::SendSysEvent(stream);
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(TakeLogLines(), c.lines);
    EXPECT_EQ(Emu().TakeSocketTexts().size(), c.texts);
  }
}

TEST_F(EventSocketTest, WaitsForADelayedAnswer) {
  constexpr auto kDelay = std::chrono::milliseconds(300);
  Emu().Send("socket delay " + std::to_string(kDelay.count()) + " answer 2");
  ExpectText("text");
  const auto start = std::chrono::steady_clock::now();
  std::stringstream stream = StreamOf("text");
  VorAdaDaduz::SendSysEvent(stream);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kDelay);
  EXPECT_EQ(TakeLogLines(), Lines{});
}

TEST_F(EventSocketTest, DaemonThatHangsUpAtOnceDoesNotKillTheCaller) {
  struct sigaction action {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &action), 0);
  ASSERT_EQ(action.sa_handler, SIG_DFL);  // a SIGPIPE would end this process

  constexpr int kRounds = 200;
  Emu().Send("socket reset all");
  const std::string large(1 << 20, 'x');
  for (int i = 0; i < kRounds; ++i) {
    std::stringstream stream = StreamOf(large);
    errno = EDOM;
    VorAdaDaduz::SendSysEvent(stream);
    ASSERT_EQ(errno, EDOM);
  }
  for (const LogLine& line : TakeLogLines()) {
    EXPECT_TRUE(line == Logged(zurevave::Diagnostic::kSendFailed) ||
                line == Logged(zurevave::Diagnostic::kReceiveFailed))
        << line.message;
  }
}

TEST_F(EventSocketTest, ChildrenStartedWithExecInheritNoSocket) {
  // The call waits for the delayed answer, which comes only when the test resets the emulator;
  // meanwhile a child is started. This process's other sockets (the control connection) are
  // close-on-exec, so any socket the child holds is the library's.
  Emu().Send("socket delay 600000 close");
  ExpectText("text");
  std::future<void> send = std::async(std::launch::async, [] {
    std::stringstream stream = StreamOf("text");
    VorAdaDaduz::SendSysEvent(stream);
  });
  if (!zurevave_test::WaitUntil([] { return !Emu().TakeSocketTexts().empty(); },
                                "the emulator to receive the text")) {
    Emu().Reset();
    return;
  }
  EXPECT_EQ(zurevave_test::ExecedChildHolds("socket:"), false) << "the child holds a socket";
  // The check means something only while the call still holds its socket.
  EXPECT_EQ(send.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  Emu().Reset();  // ends the delay: the emulator closes, the call returns
  send.get();
}

// Runs `body` on this thread in a network namespace of its own, where the event socket's name
// is free of the emulator; children started meanwhile are inside too.
template <typename Body>
void InFreshNetworkNamespace(Body body) {
  const int original = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(original, 0);
  ASSERT_EQ(unshare(CLONE_NEWNET), 0) << strerror(errno);
  body();
  EXPECT_EQ(setns(original, CLONE_NEWNET), 0) << strerror(errno);
  close(original);
}

// Whether a unix socket bound to `name` ("@" for the abstract namespace) is listening in this
// thread's network namespace: its entry in the socket table carries the flag of a listener.
bool Listening(const std::string& name) {
  constexpr unsigned long kListening = 0x10000;  // NOLINT(google-runtime-int): the table's type
  std::ifstream table("/proc/thread-self/net/unix");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, references, protocol, flags, type, state, inode, path;
    fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> path;
    if (path == name && (std::stoul(flags, nullptr, 16) & kListening) != 0) return true;
  }
  return false;
}

// An event daemon that nobody here wrote: socat listening on the abstract name, saving what it
// receives and answering once it has the whole text.
TEST_F(EventSocketTest, RealListenerReceivesTheTextByteForByte) {
  const std::string text = R"({"event_id":"7","event_time":1,"file_path":["/data/a"],"s":"\"x\""})"
                           "\n";
  char directory[] = "/tmp/zurevave-socat-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string saved = std::string(directory) + "/received";
  InFreshNetworkNamespace([&] {
    const std::string command =
        "head -c " + std::to_string(text.size()) + " > " + saved + "; echo ok";
    const pid_t socat = fork();
    if (socat == 0) {
      execlp("socat", "socat", "ABSTRACT-LISTEN:socketzurevave", ("SYSTEM:" + command).c_str(),
             nullptr);
      _exit(127);
    }
    ASSERT_GT(socat, 0);
    // Wait until socat listens, which is what a client's connect needs: socat binds the name
    // before it listens, and a connect in between is refused.
    const bool listening = zurevave_test::WaitUntil([] { return Listening("@socketzurevave"); },
                                                    "socat to listen on @socketzurevave");
    if (!listening) {
      kill(socat, SIGKILL);
      waitpid(socat, nullptr, 0);
      return;
    }
    // The send waits for socat's answer: should socat never give one, the bounded wait for it to
    // end kills it, which ends the send too.
    std::future<void> send = std::async(std::launch::async, [&] {
      std::stringstream stream = StreamOf(text);
      VorAdaDaduz::SendSysEvent(stream);
    });
    int status = 0;
    if (zurevave_test::WaitForChild(socat, &status, "socat to take the text, answer and end")) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "socat status " << status;
    }
    EXPECT_EQ(send.wait_for(zurevave_test::kWaitLimit), std::future_status::ready)
        << "the send did not return after socat ended";
    send.get();
  });

  std::ifstream file(saved, std::ios::binary);
  const std::string received((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(received, text);
  EXPECT_EQ(TakeLogLines(), Lines{});
  EXPECT_TRUE(Emu().TakeSocketTexts().empty());  // the emulator got nothing
  unlink(saved.c_str());
  rmdir(directory);
}

}  // namespace
