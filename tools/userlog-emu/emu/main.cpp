// SPDX-License-Identifier: Apache-2.0
// userlog-emu: runs a command with an emulated log device and event daemon. See
// UsageText().
//
// Threads, once RunUnderEmulator has set everything up (all detached; the process ends them by
// ending), and what each owns:
// - the main thread waits for the command and passes signals on; at its end it flushes the
//   device's held pieces, the command's last output, and removes the mount and control socket.
// - the FUSE server's threads (fuse_session_loop_mt, up to kMaxServerThreads) serve opens and
//   writes of the device: they own nothing, and go through DeviceState, whose mutex_ guards the
//   rules, counters, writes in flight and records.
// - the command's output reader (CommandOutput::Serve) polls the command's pipes; CommandOutput's
//   mutex_ guards the streams, which the main thread also reads at the end.
// - the event socket's server (EventSocket::Serve) owns the listener, and takes requests to
//   refuse or listen again under EventSocket's mutex_; it starts one thread per connection,
//   which owns that connection and takes its reply and records its text through SocketPlan,
//   whose mutex_ guards the plan and the texts.
// - the control server's thread (ControlServer::StartServing) accepts, and one thread per
//   connection serves its commands: they change and read the device and the socket plan only
//   through their locked operations.
// Every record and text reaches the outputs through a RecordSink, whose mutex_ keeps each entry
// whole.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emu/command_output.h"
#include "emu/control_server.h"
#include "emu/device_state.h"
#include "emu/errors.h"
#include "emu/event_socket.h"
#include "emu/fuse_device.h"
#include "emu/options.h"
#include "emu/record_sink.h"
#include "emu/sandbox.h"
#include "emu/send_command.h"
#include "version.h"
#include "wire_names.h"

namespace zurevave_tools {
namespace {

constexpr char kNetworkNamespaceVariable[] = "USERLOG_EMU_NETWORK_NAMESPACE";
// The emulator's own exit statuses, as env(1) and the shells have them.
constexpr int kBadUsageStatus = 2;
constexpr int kSetupFailedStatus = 125;
constexpr int kCannotRunStatus = 126;
constexpr int kNotFoundStatus = 127;

// Lists the signals the emulator passes on to the command, plus SIGCHLD to learn that it ended.
sigset_t HandledSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) {
    sigaddset(&signals, signal);
  }
  return signals;
}

[[noreturn]] void ExecCommand(const std::vector<std::string>& command, pid_t emulator,
                              const sigset_t& original_mask, const CommandOutput* output) {
  // Dies with the emulator, e.g. when a test runner kills it on timeout.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != emulator) _exit(kSetupFailedStatus);
  // The emulator's own message below goes where the emulator's go, not among the command's.
  FILE* own_stderr = stderr;
  if (output != nullptr) {
    const int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0 || !output->BecomeStdoutAndStderr()) _exit(kSetupFailedStatus);
    own_stderr = fdopen(fd, "w");
    if (own_stderr == nullptr) _exit(kSetupFailedStatus);
  }
  (void)signal(SIGPIPE, SIG_DFL);
  sigprocmask(SIG_SETMASK, &original_mask, nullptr);
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  const int error = errno;
  (void)std::fprintf(own_stderr, "userlog-emu: cannot run '%s': %s\n", argv[0],
                     std::strerror(error));
  (void)std::fflush(own_stderr);
  _exit(error == ENOENT ? kNotFoundStatus : kCannotRunStatus);
}

pid_t StartCommand(const std::vector<std::string>& command, const sigset_t& original_mask,
                   const CommandOutput* output) {
  const pid_t emulator = getpid();
  const pid_t child = fork();
  if (child < 0) ThrowErrno("cannot fork");
  if (child == 0) ExecCommand(command, emulator, original_mask, output);
  return child;
}

int ExitStatusOf(int wait_status) {
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return WEXITSTATUS(wait_status);
}

int WaitForCommand(pid_t child, const sigset_t& signals) {
  while (true) {
    siginfo_t info;
    const int signal = sigwaitinfo(&signals, &info);
    if (signal < 0) continue;
    if (signal == SIGCHLD) {
      int status;
      if (waitpid(child, &status, WNOHANG) == child) return ExitStatusOf(status);
      continue;
    }
    // A terminal's signals reach the command directly; only pass on those sent to us alone.
    if (info.si_code == SI_USER || info.si_code == SI_QUEUE) kill(child, signal);
  }
}

// Holds the output of both roads, the --socket-out file when the socket's texts go there, and
// under --road the command's own stdout and stderr.
struct Outputs {
  std::unique_ptr<RecordSink> records;
  std::unique_ptr<RecordSink> socket_texts;
  std::unique_ptr<RecordSink> command_stdout;  // unless the records go to stdout
  std::unique_ptr<RecordSink> command_stderr;
  std::unique_ptr<CommandOutput> command_output;

  RecordSink* for_socket() { return socket_texts ? socket_texts.get() : records.get(); }
};

Outputs OpenOutputs(const Options& options) {
  const RecordFormat format = options.pretty ? RecordFormat::kPretty : RecordFormat::kRaw;
  PrettyStyle style;
  style.readable_time = options.readable_time;
  const ColourChoice colour = options.colour == "always"  ? ColourChoice::kAlways
                              : options.colour == "never" ? ColourChoice::kNever
                                                          : ColourChoice::kAuto;
  Outputs outputs;
  outputs.records = options.out_path
                        ? RecordSink::AppendingTo("--out", *options.out_path, format, style, colour)
                        : RecordSink::Stdout(format, style, colour);
  if (options.socket_out_path) {
    outputs.socket_texts =
        RecordSink::AppendingTo("--socket-out", *options.socket_out_path, format, style, colour);
  }
  // Texts that share the output with records are always labelled, so that none passes for a
  // record; --road labels both.
  if (options.label_roads) outputs.records->SetLabel(Road::kDevice, "device ");
  if (options.label_roads || !outputs.socket_texts) {
    outputs.for_socket()->SetLabel(Road::kSocket, "socket ");
  }
  if (options.label_roads) {
    // The command's lines go where they would have gone, stdout's among the records when those
    // go to stdout too.
    RecordSink* command_stdout = outputs.records.get();
    if (options.out_path) {
      outputs.command_stdout = RecordSink::Stdout(RecordFormat::kRaw, {}, colour);
      command_stdout = outputs.command_stdout.get();
    }
    outputs.command_stderr = RecordSink::Stderr(colour);
    outputs.command_output =
        std::make_unique<CommandOutput>(command_stdout, outputs.command_stderr.get());
    CommandOutput* command_output = outputs.command_output.get();
    for (RecordSink* sink : {outputs.records.get(), outputs.socket_texts.get()}) {
      if (sink != nullptr)
        sink->SetBeforeEachEntry([command_output] { command_output->ShowWhatHasCome(); });
    }
  }
  return outputs;
}

[[noreturn]] void RunUnderEmulator(const Options& options) {
  Outputs outputs = OpenOutputs(options);
  RecordSink& sink = *outputs.records;
  if (!options.null_device) CheckFuseDeviceExists();
  EnterUserNamespaceUnlessRoot();
  // Opened in the namespace that mounts it (the kernel refuses a descriptor opened in another
  // user namespace), before the private /dev covers the host's.
  android::base::unique_fd fuse_fd;
  if (!options.null_device) fuse_fd = OpenFuseDevice();
  EnterPrivateMountNamespace();
  MountPrivateDev(zurevave::kLogDevicePath);
  std::unique_ptr<EventSocket> event_socket;
  // Tells a test program whether the event socket it reaches is the emulator's (one under
  // --no-socket, or run from a shell in between, must not take an outer value for its own).
  if (unsetenv(kNetworkNamespaceVariable) != 0) ThrowErrno("cannot set environment");
  if (options.serve_socket) {
    const std::string network_namespace = EnterPrivateNetworkNamespace();
    event_socket = std::make_unique<EventSocket>(outputs.for_socket());
    if (setenv(kNetworkNamespaceVariable, network_namespace.c_str(), 1) != 0) {
      ThrowErrno("cannot set environment");
    }
  }

  DeviceState device(&sink, kMaxWrite, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
  std::unique_ptr<FuseDevice> fuse;
  if (options.null_device) {
    BindNullOnto(zurevave::kLogDevicePath);
  } else {
    fuse = std::make_unique<FuseDevice>(device, zurevave::kLogDevicePath, std::move(fuse_fd));
  }
  ControlServer control(Emu{device, event_socket.get()}, zurevave::kEmulatorControlPath);
  if (setenv("USERLOG_EMU_CONTROL", zurevave::kEmulatorControlPath, 1) != 0)
    ThrowErrno("cannot set environment");

  (void)signal(SIGPIPE, SIG_IGN);
  const sigset_t signals = HandledSignals();
  sigset_t original_mask;
  pthread_sigmask(SIG_BLOCK, &signals, &original_mask);  // threads started later inherit it
  CommandOutput* command_output = outputs.command_output.get();
  const pid_t child = StartCommand(options.command, original_mask, command_output);
  if (command_output) command_output->StartReading();
  if (fuse) fuse->StartServing();
  if (event_socket) event_socket->StartServing();
  control.StartServing();

  const int status = WaitForCommand(child, signals);
  device.FinishAll();
  if (command_output) command_output->Finish();
  if (fuse) fuse->Unmount();
  control.RemoveSocket();
  // The serving threads still use these objects; ending the process is what stops them.
  (void)std::fflush(stdout);
  _exit(status);
}

int Main(int argc, char** argv) {
  const ParsedOptions parsed = ParseOptions(argc, argv);
  if (!parsed.error.empty()) {
    (void)std::fprintf(stderr, "userlog-emu: %s\nTry 'userlog-emu --help'.\n",
                       parsed.error.c_str());
    return kBadUsageStatus;
  }
  const Options& options = parsed.options;
  if (options.help) {
    (void)std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("userlog-emu %s\n", ZUREVAVE_VERSION);
    return 0;
  }
  try {
    if (options.send_line) return SendControlCommand(*options.send_line);
    RunUnderEmulator(options);
  } catch (const SetupError& error) {
    (void)std::fprintf(stderr, "userlog-emu: %s\n", error.what());
  }
  return kSetupFailedStatus;
}

}  // namespace
}  // namespace zurevave_tools

int main(int argc, char** argv) { return zurevave_tools::Main(argc, argv); }
