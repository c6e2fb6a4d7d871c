// SPDX-License-Identifier: Apache-2.0
// zurevave-event: reports one event from a shell script or an init script.
//
//   zurevave-event [-v] [--path P]... [--socket [--timeout SECONDS]] ID [JSON|-]

#include <android/log.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>
#include <zurevave.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json_text.h"
// The library's own rule for the record of a text event, its lines in the platform log, the
// names of the device and the socket, and its version.
#include "diagnostics.h"
#include "text_event.h"
#include "version.h"
#include "wire_names.h"

namespace {

// Exit statuses.
constexpr int kNoDevice = 1;
constexpr int kUsageError = 2;
constexpr int kTimedOut = 3;
constexpr int kSendFailed = 4;

void PrintUsage(std::ostream& out) {
  out << "Usage: zurevave-event [-v] [--path P]... [--socket [--timeout SECONDS]] ID [JSON|-]\n"
         "\n"
         "Reports one event with the numeric id ID. JSON is a JSON object whose members become\n"
         "the record's own (default {}); '-' reads it from standard input. It must be exactly\n"
         "one object (RFC 8259, any JSON inside, white space around it), each of its objects\n"
         "naming a member once, nested at most 512 deep; it is reported on one line, without\n"
         "the white space outside its strings, members and numbers as written.\n"
         "Each --path adds a file that belongs to the event. Put -- before a negative ID.\n"
         "\n"
         "  -p, --path P   add the file path P (may be repeated; P must not contain a comma)\n"
         "  -s, --socket   send the record to the event daemon instead of the log device\n"
         "  -t, --timeout SECONDS\n"
         "                 with --socket: give up when the daemon has not answered within\n"
         "                 SECONDS (a decimal number; default: wait as long as it takes)\n"
         "  -v, --verbose  show the library's debug lines on standard error\n"
         "  -h, --help     show this help\n"
         "  -V, --version  show the version\n"
         "\n"
         "On a host, run it under userlog-emu, the emulator of the log device and the event\n"
         "daemon: userlog-emu -- zurevave-event ID JSON\n"
         "\n"
         "Exit status:\n"
         "  0  the event was handed to the library (delivery itself is fire-and-forget: a write\n"
         "     the device refuses is not reported)\n"
         "  1  the log device "
      << zurevave::kLogDevicePath
      << " cannot be opened; nothing was reported\n"
         "  2  a usage error, or a JSON text that is not one object; nothing was reported, and\n"
         "     the message says at which byte (from 0) the text fails and why\n"
         "  3  --timeout passed before the event daemon answered\n"
         "  4  with --socket: no event daemon listens on @"
      << zurevave::kEventSocketName
      << ", or the send or its answer failed;\n"
         "     the message says which, and why\n";
}

[[noreturn]] void UsageError(const std::string& message) {
  std::cerr << "zurevave-event: " << message << "\nTry 'zurevave-event --help'.\n";
  std::exit(kUsageError);
}

// The event id, as __android_event_write takes it.
using EventId = long;  // NOLINT(google-runtime-int): the library's C interface fixes the type

std::optional<EventId> ParseId(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const EventId id = std::strtol(text.c_str(), &end, 10);
  if (errno == ERANGE || *end != '\0' || text.find_first_of(" \t\n") != std::string::npos) {
    return std::nullopt;
  }
  return id;
}

// The object on one line, since a record is one line; refuses anything that is not one object.
std::string OneLineObject(const std::string& json) {
  // A member named twice would leave the record's reader to pick one of its values.
  const std::optional<zurevave_tools::JsonProblem> problem = zurevave_tools::CheckJson(
      json, zurevave_tools::JsonTop::kObject, SIZE_MAX, zurevave_tools::JsonKeys::kUnique);
  if (problem) {
    UsageError("the JSON text is not one object: at byte " + std::to_string(problem->offset) +
               ": " + problem->message);
  }
  return zurevave_tools::CompactJson(json);
}

std::string ReadStandardInput() {
  return std::string(std::istreambuf_iterator<char>(std::cin), {});
}

// A number of seconds, as a timer takes it; nullopt unless it is a positive decimal number.
std::optional<timeval> ParseSeconds(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text.c_str(), &end);
  // strtod also takes hexadecimal, infinities and NaN: only digits and one point are asked for.
  if (text.empty() || *end != '\0' || errno == ERANGE ||
      text.find_first_not_of("0123456789.") != std::string::npos || !(seconds > 0) ||
      seconds > 1e9) {
    return std::nullopt;
  }
  double whole = 0;
  const double fraction = std::modf(seconds, &whole);
  timeval interval{static_cast<time_t>(whole), static_cast<suseconds_t>(fraction * 1e6)};
  if (interval.tv_sec == 0 && interval.tv_usec == 0) interval.tv_usec = 1;
  return interval;
}

struct Request {  // NOLINT(bugprone-exception-escape): the implicit moves only move strings, which
                  // do not throw
  EventId id = 0;
  std::vector<std::string> paths;
  std::string json = "{}";
  bool to_socket = false;
  bool verbose = false;
  std::optional<timeval> timeout;
  std::string timeout_text;  // as given, for the message when it passes
};

Request ParseArguments(int argc, char** argv) {
  static const option kOptions[] = {
      {"path", required_argument, nullptr, 'p'},
      {"socket", no_argument, nullptr, 's'},
      {"timeout", required_argument, nullptr, 't'},
      {"verbose", no_argument, nullptr, 'v'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  Request request;
  opterr = 0;
  for (int option; (option = getopt_long(argc, argv, "+p:st:vhV", kOptions, nullptr)) != -1;) {
    switch (option) {
      case 'p':
        if (std::strchr(optarg, ',') != nullptr) {
          UsageError("a path must not contain a comma: " + std::string(optarg));
        }
        request.paths.emplace_back(optarg);
        break;
      case 's':
        request.to_socket = true;
        break;
      case 't':
        request.timeout = ParseSeconds(optarg);
        if (!request.timeout) {
          UsageError("the timeout must be a positive number of seconds: " + std::string(optarg));
        }
        request.timeout_text = optarg;
        break;
      case 'v':
        request.verbose = true;
        break;
      case 'h':
        PrintUsage(std::cout);
        std::exit(0);
      case 'V':
        std::cout << "zurevave-event " << ZUREVAVE_VERSION << "\n";
        std::exit(0);
      default:
        UsageError("unknown option or missing argument: " + std::string(argv[optind - 1]));
    }
  }
  if (request.timeout && !request.to_socket) {
    UsageError("--timeout is for --socket: a record for the log device is one write");
  }
  const int operands = argc - optind;
  if (operands < 1 || operands > 2) UsageError("expected ID and at most one JSON text");
  const std::optional<EventId> id = ParseId(argv[optind]);
  if (!id)
    UsageError("the id must be a decimal number within a long: " + std::string(argv[optind]));
  request.id = *id;
  if (operands == 2) {
    request.json = std::string(argv[optind + 1]) == "-" ? ReadStandardInput() : argv[optind + 1];
  }
  request.json = OneLineObject(request.json);
  return request;
}

std::string JoinWithCommas(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& path : paths) list += (list.empty() ? "" : ",") + path;
  return list;
}

// The record the log device would get: the library's own rule for a text event, the one the
// text entry follows.
void SendToDaemon(const Request& request) {
  const std::string paths = JoinWithCommas(request.paths);
  const zurevave::TextEvent event(request.id, paths.c_str(), request.json.c_str());
  const uint64_t now = zurevave::EventTimeNow();
  std::string record(zurevave::TextEventRecordSize(event, now), '\0');
  record.resize(
      static_cast<size_t>(zurevave::PutTextEventRecord(record.data(), event, now) - record.data()));
  std::stringstream stream(record);
  VaziridORI::VorAdaDaduz::SendSysEvent(stream);
}

// The library keeps its failures to itself (they go to the platform log), so whether the device
// is there at all is asked here, once, before the event is handed on. A write the device then
// refuses stays as silent as the library makes it.
void CheckDevice() {
  const int fd = open(zurevave::kLogDevicePath, O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return;
  }
  const int error = errno;
  std::cerr << "zurevave-event: cannot open the log device " << zurevave::kLogDevicePath << ": "
            << std::strerror(error) << "\n"
            << "zurevave-event: on a host, run it under the emulator: userlog-emu -- "
               "zurevave-event ...\n";
  std::exit(kNoDevice);
}

// The library keeps a failed send to itself too, but says so in the platform log, right after
// the failing call: its error lines there (as it defines them), with the errno of that call, are
// what the reporter learns it from (a connection of its own to ask first would reach a daemon as
// an event).
struct SendFailure {
  zurevave::Diagnostic line;  // the library's line
  const char* before;         // the reporter's message: before the socket's name,
  const char* after;          // after it, before the reason,
  const char* last;           // and after the reason
};
constexpr SendFailure kSendFailures[] = {
    {zurevave::Diagnostic::kConnectFailed, "cannot connect to the event daemon on ", "",
     "; nothing was sent"},
    {zurevave::Diagnostic::kSendFailed, "cannot send the record to the event daemon on ", "", ""},
    {zurevave::Diagnostic::kReceiveFailed, "the event daemon on ", " did not answer",
     "; it may or may not have received the event"},
};

bool g_verbose = false;
const SendFailure* g_send_failure = nullptr;
int g_send_error = 0;

// Keeps the first send failure the library reports, and whether its line is to be shown: the
// reporter's own message says it, with the reason, unless -v asks for the library's lines.
bool KeepSendFailure(int priority, const char* message) {
  const int error = errno;
  for (const SendFailure& failure : kSendFailures) {
    const zurevave::DiagnosticLine& line = zurevave::LineOf(failure.line);
    if (priority != line.priority || std::strcmp(message, line.text) != 0) continue;
    if (g_send_failure == nullptr) {
      g_send_failure = &failure;
      g_send_error = error;
    }
    return !g_verbose;
  }
  return false;
}

// liblog's logger hook has two shapes: the platform's takes one message struct, the older one
// packaged for Linux hosts a data struct and the text. The hook's own type picks the overload.
// Lines go on where the platform log would put them (standard error for -v).
template <typename Message>
void OnLibraryLine(const Message* message) {
  if (KeepSendFailure(message->priority, message->message)) return;
#if defined(__ANDROID__)
  if (!g_verbose) return __android_log_logd_logger(message);
#endif
  __android_log_stderr_logger(message);
}
template <typename Data>
void OnLibraryLine(const Data* data, const char* message) {
  if (KeepSendFailure(data->priority, message)) return;
#if defined(__ANDROID__)
  if (!g_verbose) return __android_log_logd_logger(data, message);
#endif
  __android_log_stderr_logger(data, message);
}

// Takes the library's lines; -v shows its debug lines too.
void WatchLibraryLog(bool verbose) {
  g_verbose = verbose;
  __android_log_set_logger(OnLibraryLine);
  if (verbose) __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
}

// After a send: the failure the library reported, if any, said with the socket and the reason.
void ExitIfSendFailed() {
  if (g_send_failure == nullptr) return;
  std::cerr << "zurevave-event: " << g_send_failure->before << '@' << zurevave::kEventSocketName
            << g_send_failure->after;
  if (g_send_error != 0) std::cerr << ": " << std::strerror(g_send_error);
  std::cerr << g_send_failure->last << "\n";
  std::exit(kSendFailed);
}

// The message for a timeout, made before the timer is armed: the handler may only write it.
std::string g_timeout_message;

void OnTimeout(int /*signal*/) {
  const ssize_t ignored = write(STDERR_FILENO, g_timeout_message.data(), g_timeout_message.size());
  (void)ignored;
  _exit(kTimedOut);
}

// The library's send waits for the daemon as long as it takes, by design. The deadline is the
// whole process's: when it passes, the handler ends the process from whatever the send is blocked
// in, which needs nothing of the library's state.
void ArmTimeout(const timeval& timeout, const std::string& text) {
  g_timeout_message = "zurevave-event: the event daemon did not answer within " + text +
                      " seconds; the event may or may not have been received\n";
  struct sigaction action {};
  action.sa_handler = OnTimeout;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  const itimerval timer{{0, 0}, timeout};
  setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a failed allocation ends the tool, as it should
int main(int argc, char** argv) {
  const Request request = ParseArguments(argc, argv);
  WatchLibraryLog(request.verbose);
  if (request.to_socket) {
    if (request.timeout) ArmTimeout(*request.timeout, request.timeout_text);
    SendToDaemon(request);
    ExitIfSendFailed();
  } else {
    CheckDevice();
    const std::string paths = JoinWithCommas(request.paths);
    __android_event_write(request.id, paths.c_str(), request.json.c_str());
  }
  return 0;
}
