#pragma once

#include <optional>
#include <string>
#include <vector>

namespace userlog_emu {

struct Options {
  bool help = false;
  bool null_device = false;              // --null
  bool pretty = false;                   // --pretty
  std::optional<std::string> out_path;   // --out FILE
  std::optional<std::string> send_line;  // --send COMMAND
  std::vector<std::string> command;      // after --
};

struct ParsedOptions {
  Options options;
  std::string error;  // nonempty when the command line is wrong
};

ParsedOptions ParseOptions(int argc, char** argv);
std::string UsageText();

}  // namespace userlog_emu
