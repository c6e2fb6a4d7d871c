// SPDX-License-Identifier: Apache-2.0
#include "emu/options.h"

#include <getopt.h>

#include <cstring>
#include <string_view>

#include "emu/control_protocol.h"
#include "emu/device_state.h"
#include "wire_names.h"

namespace zurevave_tools {
namespace {

// Numbers the long options that have no short form.
enum LongOnly : int {
  // Starting at 256 keeps these values above any character code, so none can equal 'h', 'V', ':'
  // or '?', which the switch in ParseOptions tells apart from them. The rest count up from here:
  // kPretty is 257.
  kNull = 256,
  kPretty,
  kRoad,
  kNoSocket,
  kOut,
  kSocketOut,
  kSend,
  kColour,
  kReadableTime,
};

// Each flag field is nullptr, so getopt_long returns the last field of the row. A new option needs
// a row here and a case in the switch; without the case it would end in the default branch and be
// refused as unknown. The row of nulls ends the table for getopt_long.
constexpr option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"null", no_argument, nullptr, kNull},
    {"pretty", no_argument, nullptr, kPretty},
    {"road", no_argument, nullptr, kRoad},
    {"no-socket", no_argument, nullptr, kNoSocket},
    {"out", required_argument, nullptr, kOut},
    {"socket-out", required_argument, nullptr, kSocketOut},
    {"send", required_argument, nullptr, kSend},
    {"color", required_argument, nullptr, kColour},
    {"readable-time", no_argument, nullptr, kReadableTime},
    {nullptr, 0, nullptr, 0},
};

// Returns the option word as given, without an attached value.
std::string OptionName(const char* argument) {
  const std::string_view word = argument;
  // Without an '=' find gives npos and substr clamps it, so the whole word comes back; "--out=log"
  // gives "--out".
  return std::string(word.substr(0, word.find('=')));
}

// Fills in the command and checks it against the separator. It leaves at most one message in
// parsed.error, which ParseOptions tests before it looks at combinations.
void CheckCommand(bool saw_separator, int first_operand, int argc, char** argv,
                  ParsedOptions& parsed) {
  Options& options = parsed.options;
  // Help and version need no command, so `--help` alone is no error, and words left after it are
  // not complained about.
  if (options.help || options.version) return;
  // Parsing stops at the first word that is no option. If that happened without a --, the word is
  // misplaced: `userlog-emu ls` is refused with 'ls' named.
  if (!saw_separator && first_operand < argc) {
    parsed.error =
        "unexpected argument '" + std::string(argv[first_operand]) + "': put the command after --";
    return;
  }
  // With nothing left, first_operand equals argc and the command becomes empty, which is told
  // apart below.
  options.command.assign(argv + first_operand, argv + argc);
  if (options.send_line) {
    // A bare -- is already too much here, even with no word after it.
    if (saw_separator) parsed.error = "--send takes no command";
  } else if (!saw_separator) {
    parsed.error = "missing command: put it after --";
  } else if (options.command.empty()) {
    parsed.error = "missing command after --";
  }
}

// Names are compared with their leading dashes, in the long form that ParseOptions records.
bool Given(const Options& options, std::string_view name) {
  for (const std::string& given : options.given) {
    if (given == name) return true;
  }
  return false;
}

// Refuses options that mean nothing together, rather than silently ignoring one of them.
std::string CheckCombinations(const Options& options) {
  if (options.send_line) {
    // Giving --send twice gets through, as only other names are refused; the later value has then
    // replaced the earlier one.
    for (const std::string& given : options.given) {
      if (given != "--send") return "--send takes no other option (" + given + ")";
    }
  }
  if (options.null_device) {
    // Goes by what was given, not by the resulting values, so `--color auto` is refused although
    // it equals the default. The order of the list decides which option is named: with both --out
    // and --road it is --road. --no-socket is not in the list and may go with --null.
    for (const char* name :
         {"--pretty", "--road", "--out", "--socket-out", "--readable-time", "--color"}) {
      if (Given(options, name)) {
        return std::string("--null records nothing: ") + name + " cannot go with it";
      }
    }
  }
  if (!options.serve_socket && options.socket_out_path) {
    return "--socket-out needs the event socket (not --no-socket)";
  }
  if (options.readable_time && !options.pretty) return "--readable-time goes with --pretty";
  // The word after --color is first checked here, so a wrong one given with --null is reported as
  // a clash with --null instead.
  if (options.colour != "auto" && options.colour != "always" && options.colour != "never") {
    return "--color takes auto, always or never, not '" + options.colour + "'";
  }
  return "";
}

}  // namespace

// Stops at the first wrong option; otherwise checks the command, then the combinations, so one
// error at most is reported. getopt_long keeps its place in the global optind, which is not set
// here, so a second parse in one process goes on from there unless the caller sets it back.
ParsedOptions ParseOptions(int argc, char** argv) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  opterr = 0;  // the messages below say it in this tool's words
  // '+': the command's own options after -- are not ours; ':': a missing value is told apart.
  const char* last_value = nullptr;  // so that `--out --` is not taken for the separator
  for (int option; (option = getopt_long(argc, argv, "+:hV", kOptions, nullptr)) != -1;) {
    // Kept because the check after the loop needs the value of the last option parsed. It is null
    // after an option without a value.
    last_value = optarg;
    if (option != ':' && option != '?') {
      // Looks the option up by its value, so `-h` is recorded as "--help" and an abbreviation such
      // as `--pre` as "--pretty". The messages and Given then deal with one spelling. The null
      // test skips the end row, which has no name to append.
      for (const struct option& known : kOptions) {
        if (known.name != nullptr && known.val == option) {
          options.given.push_back(std::string("--") + known.name);
        }
      }
    }
    switch (option) {
      case 'h':
        options.help = true;
        break;
      case 'V':
        options.version = true;
        break;
      case kNull:
        options.null_device = true;
        break;
      case kPretty:
        options.pretty = true;
        break;
      case kRoad:
        options.label_roads = true;
        break;
      case kNoSocket:
        options.serve_socket = false;
        break;
      case kOut:
        // For an option with a required value optarg is not null here, since a missing one arrives
        // as ':'. When the option is repeated, the last value wins.
        options.out_path = optarg;
        break;
      case kSocketOut:
        options.socket_out_path = optarg;
        break;
      case kSend:
        options.send_line = optarg;
        break;
      case kColour:
        options.colour = optarg;
        break;
      case kReadableTime:
        options.readable_time = true;
        break;
      case ':':
        // A value can only be missing when the option is the last word, and optind has already
        // moved past it, hence the - 1.
        parsed.error = "option '" + OptionName(argv[optind - 1]) + "' needs a value";
        return parsed;
      default:
        // '?' stands for two mistakes. For a known option with an unwanted value optopt holds its
        // code, for an unknown long option it is 0. So `--pretty=1` "takes no value", while
        // `--foo=1` is an "unknown option" quoted whole.
        if (optopt != 0 && std::strchr(argv[optind - 1], '=') != nullptr) {
          parsed.error = "option '" + OptionName(argv[optind - 1]) + "' takes no value";
        } else {
          parsed.error = "unknown option '" + std::string(argv[optind - 1]) + "'";
        }
        return parsed;
    }
  }
  // getopt_long steps over the separator, so it is the word just before optind. The pointers are
  // compared, not the texts: in `--out -- ls` the word before optind is the very one taken as the
  // file name, so no separator was seen and 'ls' is refused. The optind > 1 test keeps the
  // program's own name out of it.
  const bool saw_separator =
      optind > 1 && argv[optind - 1] != last_value && std::strcmp(argv[optind - 1], "--") == 0;
  CheckCommand(saw_separator, optind, argc, argv, parsed);
  // An error about the command comes first and must not be overwritten by one about combinations.
  if (parsed.error.empty() && !options.help && !options.version) {
    parsed.error = CheckCombinations(options);
  }
  return parsed;
}

// Built piece by piece: one expression of many + would make clang-tidy take minutes here.
std::string UsageText() {
  std::string text =
      "Usage: userlog-emu [options] -- COMMAND [ARGS...]\n"
      "       userlog-emu --send CONTROL-COMMAND\n"
      "\n"
      "Runs COMMAND with both roads of diagnostic events emulated: a log\n"
      "device ";
  // Taken from the constant, so the help follows if the path changes.
  text += zurevave::kLogDevicePath;
  text +=
      ", in a private mount namespace, and an event daemon on\n"
      "the abstract stream socket @";
  text += zurevave::kEventSocketName;
  text +=
      ", in a private network namespace. Every\n"
      "write(2) to the device is one record, every connection to the socket one text;\n"
      "both are written, byte for byte (unless --pretty), to stdout (or FILE), each\n"
      "ending in a newline: one that lacks it gets it, after a line '!! no final\n"
      "newline' (or, for a record the device cut short, '!! cut short: the device took\n"
      "N of M bytes'); a write it refused is the line '!! refused: HOW (N bytes\n"
      "offered)'. Every line of a socket text starts with 'socket ' unless it goes to\n"
      "--socket-out. Exits with COMMAND's status (128+N if it was killed by signal N;\n"
      "126 if it cannot be run, 127 if it is not found, 125 if the emulator itself\n"
      "fails, 2 for a bad command line). Needs root (or CAP_SYS_ADMIN) and /dev/fuse;\n"
      "run by another user, it first makes a user namespace of its own, in which it is\n"
      "root, and then needs user namespaces allowed and /dev/fuse open to that user.\n"
      "\n"
      "Options:\n"
      "  --out FILE        append the output to FILE instead of stdout\n"
      "  --socket-out FILE append the socket's texts to FILE instead, without labels\n"
      "                    (unless --road)\n"
      "  --road            start every line with its road, 'device ' or 'socket ',\n"
      "                    and every line of COMMAND's stdout and stderr (then pipes\n"
      "                    the emulator reads) with 'stdout ' or 'stderr ', each in\n"
      "                    its order with the entries before it on the same output\n"
      "  --pretty          show each record indented for reading instead of byte for\n"
      "                    byte (each line of a socket text is one record); a record\n"
      "                    that is not one JSON value on one line gets a line\n"
      "                      !! not valid JSON (at byte N: REASON)\n"
      "                    (N counts from 0), then the record as received, with\n"
      "                    control bytes and invalid UTF-8 shown as \\xNN; one that\n"
      "                    lacks only its final newline, '!! no final newline'\n"
      "  --readable-time   with --pretty: show the local time (as TZ says) of the\n"
      "                    record's event_time at the end of its line, after '#'\n"
      "  --color WHEN      colour the output: auto (the default: when it is a terminal\n"
      "                    and NO_COLOR is not set), always or never\n"
      "  --no-socket       leave the event socket to a real daemon: no network\n"
      "                    namespace, no listener\n"
      "  --null            make the device a bind mount of /dev/null (no FUSE, no\n"
      "                    recording; for benchmarks and fuzzing)\n"
      "  --send COMMAND    send one control command to the emulator this runs under\n"
      "                    (via $USERLOG_EMU_CONTROL), print the answer, exit 0 if ok\n"
      "  -h, --help        show this help\n"
      "  -V, --version     show the version\n"
      "\n"
      "$USERLOG_EMU_NETWORK_NAMESPACE names the emulator's network namespace as\n"
      "/proc/PID/ns/net reads (unset with --no-socket): a program in it reaches the\n"
      "emulator on the event socket, never a real daemon.\n"
      "\n"
      "Control: COMMAND finds a unix stream socket at $USERLOG_EMU_CONTROL that takes one\n"
      "command per line and answers each with one line, `ok...` or `error MESSAGE`:\n";
  // Nothing is put between the pieces: each has to bring its own spaces and newlines, which is why
  // the text after the outcome words begins with a full stop.
  text += kControlCommandsHelp;
  text += "Outcomes: ";
  text += OutcomeWords(" ", /*refusals_only=*/false);
  text +=
      ". Counts are since the last reset, which\n"
      "also clears the socket's rules and texts and makes it listen again.\n";
  return text;
}

}  // namespace zurevave_tools
