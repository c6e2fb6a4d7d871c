// SPDX-License-Identifier: Apache-2.0
// The command line of userlog-emu.

#ifndef ZUREVAVE_TOOLS_USERLOG_EMU_EMU_OPTIONS_H_
#define ZUREVAVE_TOOLS_USERLOG_EMU_EMU_OPTIONS_H_

#include <optional>
#include <string>
#include <vector>

namespace zurevave_tools {

struct Options {
  bool help = false;
  bool version = false;
  bool null_device = false;                    // --null
  bool pretty = false;                         // --pretty
  bool label_roads = false;                    // --road
  bool readable_time = false;                  // --readable-time
  std::string colour = "auto";                 // --color WHEN: auto, always or never
  bool serve_socket = true;                    // not --no-socket
  std::optional<std::string> out_path;         // --out FILE
  std::optional<std::string> socket_out_path;  // --socket-out FILE
  std::optional<std::string> send_line;        // --send COMMAND
  std::vector<std::string> command;            // after --
  std::vector<std::string> given;              // the options given, as named in --help
};

struct ParsedOptions {
  Options options;
  std::string error;  // nonempty when the command line is wrong
};

ParsedOptions ParseOptions(int argc, char** argv);
std::string UsageText();

}  // namespace zurevave_tools

#endif  // ZUREVAVE_TOOLS_USERLOG_EMU_EMU_OPTIONS_H_
