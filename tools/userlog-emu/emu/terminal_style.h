// SPDX-License-Identifier: Apache-2.0
// Colours of the emulator's output on a terminal (SGR escape sequences).

#ifndef ZUREVAVE_TOOLS_USERLOG_EMU_EMU_TERMINAL_STYLE_H_
#define ZUREVAVE_TOOLS_USERLOG_EMU_EMU_TERMINAL_STYLE_H_

namespace sgr {

inline constexpr char kReset[] = "\x1b[0m";
inline constexpr char kMark[] = "\x1b[1;31m";   // "!! " lines: bold red
inline constexpr char kRoad[] = "\x1b[2m";      // road labels: faint
inline constexpr char kKey[] = "\x1b[34m";      // object keys: blue
inline constexpr char kString[] = "\x1b[32m";   // strings: green
inline constexpr char kNumber[] = "\x1b[36m";   // numbers: cyan
inline constexpr char kLiteral[] = "\x1b[35m";  // true, false, null: magenta
inline constexpr char kNote[] = "\x1b[2m";      // the readable event_time: faint

}  // namespace sgr

#endif  // ZUREVAVE_TOOLS_USERLOG_EMU_EMU_TERMINAL_STYLE_H_
