#include "emu/options.h"

#include <functional>
#include <map>
#include <string_view>

#include "emu/control_protocol.h"

namespace userlog_emu {
namespace {

using Handler = std::function<void(Options&, const std::string& value)>;

struct OptionSpec {
  bool takes_value;
  Handler apply;
};

const std::map<std::string, OptionSpec, std::less<>>& OptionTable() {
  static const std::map<std::string, OptionSpec, std::less<>> table = {
      {"--help", {false, [](Options& o, const std::string&) { o.help = true; }}},
      {"-h", {false, [](Options& o, const std::string&) { o.help = true; }}},
      {"--null", {false, [](Options& o, const std::string&) { o.null_device = true; }}},
      {"--pretty", {false, [](Options& o, const std::string&) { o.pretty = true; }}},
      {"--out", {true, [](Options& o, const std::string& v) { o.out_path = v; }}},
      {"--send", {true, [](Options& o, const std::string& v) { o.send_line = v; }}},
  };
  return table;
}

// Applies argv[index] (and its value); returns the index of the next unread argument.
int ApplyOption(int argc, char** argv, int index, ParsedOptions& parsed) {
  std::string_view argument = argv[index];
  std::string_view name = argument.substr(0, argument.find('='));
  auto option = OptionTable().find(name);
  if (option == OptionTable().end()) {
    parsed.error = "unknown option '" + std::string(argument) + "'";
    return argc;
  }
  bool inline_value = name.size() < argument.size();
  if (!option->second.takes_value) {
    if (inline_value) parsed.error = "option '" + std::string(name) + "' takes no value";
    option->second.apply(parsed.options, "");
    return index + 1;
  }
  if (inline_value) {
    option->second.apply(parsed.options, std::string(argument.substr(name.size() + 1)));
    return index + 1;
  }
  if (index + 1 >= argc) {
    parsed.error = "option '" + std::string(name) + "' needs a value";
    return argc;
  }
  option->second.apply(parsed.options, argv[index + 1]);
  return index + 2;
}

void CheckCommand(bool saw_separator, ParsedOptions& parsed) {
  const Options& options = parsed.options;
  if (options.help) return;
  if (options.send_line) {
    if (saw_separator) parsed.error = "--send takes no command";
    return;
  }
  if (!saw_separator) {
    parsed.error = "missing command: put it after --";
  } else if (options.command.empty()) {
    parsed.error = "missing command after --";
  }
}

}  // namespace

ParsedOptions ParseOptions(int argc, char** argv) {
  ParsedOptions parsed;
  int index = 1;
  bool saw_separator = false;
  while (index < argc && parsed.error.empty()) {
    std::string_view argument = argv[index];
    if (argument == "--") {
      saw_separator = true;
      parsed.options.command.assign(argv + index + 1, argv + argc);
      break;
    }
    if (argument.size() < 2 || argument[0] != '-') {
      parsed.error =
          "unexpected argument '" + std::string(argument) + "': put the command after --";
      break;
    }
    index = ApplyOption(argc, argv, index, parsed);
  }
  if (parsed.error.empty()) CheckCommand(saw_separator, parsed);
  return parsed;
}

std::string UsageText() {
  return std::string(
             "Usage: userlog-emu [options] -- COMMAND [ARGS...]\n"
             "       userlog-emu --send CONTROL-COMMAND\n"
             "\n"
             "Runs COMMAND in a private mount namespace whose /dev holds an emulated log device,\n"
             "/dev/userlog_point. Every write(2) to it is one record; accepted records are\n"
             "written, byte for byte (unless --pretty), to stdout (or FILE). Exits with\n"
             "COMMAND's status (128+N if it was killed by signal N; 125 if the emulator itself\n"
             "fails, 2 for a bad command line). Needs root (or CAP_SYS_ADMIN) and /dev/fuse.\n"
             "\n"
             "Options:\n"
             "  --out FILE        append accepted records to FILE instead of stdout\n"
             "  --pretty          show each record indented for reading instead of byte for\n"
             "                    byte; a record that is not one JSON value on one line with\n"
             "                    its final newline gets a line\n"
             "                      !! not valid JSON (at byte N: REASON)\n"
             "                    (N counts from 0), then the record as received, with\n"
             "                    control bytes and invalid UTF-8 shown as \\xNN\n"
             "  --null            make the device a bind mount of /dev/null (no FUSE, no\n"
             "                    recording; for benchmarks and fuzzing)\n"
             "  --send COMMAND    send one control command to the emulator this runs under\n"
             "                    (via $USERLOG_EMU_CONTROL), print the answer, exit 0 if ok\n"
             "  -h, --help        show this help\n"
             "\n"
             "Control: COMMAND finds a unix stream socket at $USERLOG_EMU_CONTROL that takes one\n"
             "command per line and answers each with one line, `ok...` or `error MESSAGE`:\n") +
         kControlCommandsHelp +
         "Outcomes: accepted short eio zero eintr. Counts are since the last reset.\n";
}

}  // namespace userlog_emu
