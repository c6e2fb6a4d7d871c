// Runs in a network namespace of its own (made by the test support before main()), so the
// abstract socket name is this process's alone.

#include <gtest/gtest.h>
#include <signal.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "test_support.h"
#include "zurevave.h"

namespace {

using VaziridORI::VorAdaDaduz;
using zurevave_test::Error;
using zurevave_test::LogLine;
using zurevave_test::OpenDescriptorCount;
using zurevave_test::TakeLogLines;

using Lines = std::vector<LogLine>;
constexpr char kSocketName[] = "socketzurevave";

std::string ReadExactly(int fd, size_t size) {
  std::string text(size, '\0');
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, text.data() + got, size - got);
    if (n <= 0) break;
    got += n;
  }
  text.resize(got);
  return text;
}

void WriteAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += n;
  }
}

// Listens on the event socket and serves `connections` connections, one at a time.
class FakeDaemon {
 public:
  using Serve = std::function<void(int connection)>;

  FakeDaemon(Serve serve, int connections = 1)
      : listener_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path + 1, kSocketName, sizeof(kSocketName) - 1);
    const socklen_t length = offsetof(sockaddr_un, sun_path) + 1 + sizeof(kSocketName) - 1;
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0) << strerror(errno);
    EXPECT_EQ(listen(listener_, 8), 0);
    thread_ = std::thread([this, serve, connections] {
      for (int i = 0; i < connections; ++i) {
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        serve(connection);
        close(connection);
      }
    });
  }
  ~FakeDaemon() {
    thread_.join();
    close(listener_);
  }

 private:
  int listener_;
  std::thread thread_;
};

std::stringstream StreamOf(const std::string& text) {
  std::stringstream stream;
  stream << text;
  return stream;
}

class EventSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TakeLogLines();
    descriptors_ = OpenDescriptorCount();
  }
  void TearDown() override { EXPECT_EQ(OpenDescriptorCount(), descriptors_) << "descriptor leak"; }

 private:
  int descriptors_ = 0;
};

// Everything below would reach the machine's own event daemon, if it has one, without this.
TEST(TestIsolation, RunsInANetworkNamespaceOfItsOwn) {
  const auto namespace_of = [](const std::string& process) {
    char link[64] = {};
    const std::string path = "/proc/" + process + "/ns/net";
    EXPECT_GT(readlink(path.c_str(), link, sizeof(link) - 1), 0) << path;
    return std::string(link);
  };
  EXPECT_NE(namespace_of("self"), namespace_of(std::to_string(getppid())));
}

TEST_F(EventSocketTest, SendsTheWholeTextUnframedAndWaitsForTheAnswer) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"record", R"({"event_id":"7","event_time":1,"a":1})"
                 "\n"},
      {"text with NUL and newlines", std::string("a\0b\n\nc", 6)},
      {"large text", std::string(300000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string received;
    {
      FakeDaemon daemon([&](int connection) {
        received = ReadExactly(connection, c.text.size());
        WriteAll(connection, "ok");
      });
      std::stringstream stream = StreamOf(c.text);
      VorAdaDaduz::SendSysEvent(stream);
      EXPECT_EQ(stream.str(), c.text);  // the stream is not changed
    }
    EXPECT_EQ(received, c.text);
    EXPECT_TRUE(TakeLogLines().empty());
  }
}

TEST_F(EventSocketTest, SteppedBackStreamIsSentInFull) {
  std::string received;
  {
    FakeDaemon daemon([&](int connection) {
      received = ReadExactly(connection, 3);
      WriteAll(connection, "ok");
    });
    std::stringstream stream = StreamOf("ab,");
    stream.seekp(-1, std::ios_base::cur);
    VorAdaDaduz::SendSysEvent(stream);
  }
  EXPECT_EQ(received, "ab,");
}

TEST_F(EventSocketTest, EmptyStreamSendsNothingAndStillWaits) {
  std::string received = "unset";
  {
    FakeDaemon daemon([&](int connection) {
      WriteAll(connection, "ok");
      received = ReadExactly(connection, 1);  // nothing comes before the client hangs up
    });
    std::stringstream stream;
    VorAdaDaduz::SendSysEvent(stream);
  }
  EXPECT_EQ(received, "");
  EXPECT_TRUE(TakeLogLines().empty());
}

TEST_F(EventSocketTest, AnswersOfAnyKindEndTheCallWithoutALogLine) {
  struct Case {
    const char* name;
    std::string answer;  // empty: the daemon closes without answering
  };
  const Case cases[] = {
      {"no answer", ""},
      {"short answer", "ok"},
      {"answer beyond the reply buffer", std::string(5000, 'r')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      FakeDaemon daemon([&](int connection) {
        ReadExactly(connection, 4);
        WriteAll(connection, c.answer);
      });
      std::stringstream stream = StreamOf("text");
      errno = EDOM;
      VorAdaDaduz::SendSysEvent(stream);
      EXPECT_EQ(errno, EDOM);
    }
    EXPECT_TRUE(TakeLogLines().empty());
  }
}

TEST_F(EventSocketTest, NoDaemonLogsOneLine) {
  std::stringstream stream = StreamOf("text");
  VorAdaDaduz::SendSysEvent(stream);
  EXPECT_EQ(TakeLogLines(), Lines{Error("socket_local_client failed")});
}

TEST_F(EventSocketTest, DaemonThatHangsUpAtOnceDoesNotKillTheCaller) {
  struct sigaction action {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &action), 0);
  ASSERT_EQ(action.sa_handler, SIG_DFL);  // a SIGPIPE would end this process

  constexpr int kRounds = 200;
  {
    FakeDaemon daemon([](int connection) { shutdown(connection, SHUT_RDWR); }, kRounds);
    const std::string large(1 << 20, 'x');
    for (int i = 0; i < kRounds; ++i) {
      std::stringstream stream = StreamOf(large);
      errno = EDOM;
      VorAdaDaduz::SendSysEvent(stream);
      ASSERT_EQ(errno, EDOM);
    }
  }
  for (const LogLine& line : TakeLogLines()) {
    EXPECT_TRUE(line == Error("send event failed") || line == Error("send event failed!"))
        << line.message;
  }
}

TEST_F(EventSocketTest, ChildrenStartedWithExecInheritNoSocket) {
  // The daemon's own sockets are close-on-exec, so any socket the child holds is the library's.
  bool child_holds_socket = true;
  {
    FakeDaemon daemon([&](int connection) {
      ReadExactly(connection, 4);
      const pid_t child = fork();
      if (child == 0) {
        execl("/bin/sh", "sh", "-c", "ls -l /proc/self/fd/ | grep -q socket:", nullptr);
        _exit(127);
      }
      int status = 0;
      waitpid(child, &status, 0);
      child_holds_socket = !WIFEXITED(status) || WEXITSTATUS(status) != 1;
      WriteAll(connection, "ok");
    });
    std::stringstream stream = StreamOf("text");
    VorAdaDaduz::SendSysEvent(stream);
  }
  EXPECT_FALSE(child_holds_socket);
}

// An event daemon that nobody here wrote: socat listening on the abstract name, saving what it
// receives and answering once it has the whole text.
TEST_F(EventSocketTest, RealListenerReceivesTheTextByteForByte) {
  const std::string text = R"({"event_id":"7","event_time":1,"file_path":["/data/a"],"s":"\"x\""})"
                           "\n";
  char directory[] = "/tmp/zurevave-socat-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string saved = std::string(directory) + "/received";
  const std::string command =
      "head -c " + std::to_string(text.size()) + " > " + saved + "; echo ok";
  const pid_t socat = fork();
  if (socat == 0) {
    execlp("socat", "socat", "ABSTRACT-LISTEN:socketzurevave", ("SYSTEM:" + command).c_str(),
           nullptr);
    _exit(127);
  }
  ASSERT_GT(socat, 0);
  // Wait until socat listens: its socket shows in this namespace's table.
  for (int i = 0; i < 500; ++i) {
    std::ifstream table("/proc/net/unix");
    const std::string all((std::istreambuf_iterator<char>(table)), {});
    if (all.find("@socketzurevave") != std::string::npos) break;
    usleep(10000);
  }
  std::stringstream stream = StreamOf(text);
  VorAdaDaduz::SendSysEvent(stream);
  int status = 0;
  ASSERT_EQ(waitpid(socat, &status, 0), socat);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "socat status " << status;

  std::ifstream file(saved, std::ios::binary);
  const std::string received((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(received, text);
  EXPECT_TRUE(TakeLogLines().empty());
  unlink(saved.c_str());
  rmdir(directory);
}

}  // namespace
