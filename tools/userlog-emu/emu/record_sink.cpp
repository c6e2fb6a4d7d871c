// SPDX-License-Identifier: Apache-2.0
#include "emu/record_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/unix_socket.h"
#include "emu/errors.h"
#include "emu/pretty_json.h"
#include "emu/terminal_style.h"

namespace zurevave_tools {
namespace {

constexpr char kMark[] = "!! ";

// Calls `each` with every line of `text`, its newline included (the last may have none).
template <typename Each>
void ForEachLine(std::string_view text, Each each) {
  // "a\nb" is handed over as "a\n" and then "b". An empty text causes no call at all, so callers
  // that want a line for it must add it themselves.
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    const size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    each(text.substr(0, end));
    text.remove_prefix(end);
  }
}

bool UseColour(int fd, ColourChoice choice) {
  // An explicit choice overrides both NO_COLOR and the terminal test.
  if (choice != ColourChoice::kAuto) return choice == ColourChoice::kAlways;
  const char* no_colour = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as not set.
  return (no_colour == nullptr || *no_colour == '\0') && isatty(fd) == 1;
}

// Replaces whatever colour the caller's style held, so the choice and the descriptor alone decide
// it.
PrettyStyle WithColour(PrettyStyle style, int fd, ColourChoice choice) {
  style.colour = UseColour(fd, choice);
  return style;
}

}  // namespace

RecordSink::RecordSink(android::base::unique_fd fd, RecordFormat format, PrettyStyle style)
    : fd_(std::move(fd)), format_(format), style_(style) {}

std::unique_ptr<RecordSink> RecordSink::Stdout(RecordFormat format, PrettyStyle style,
                                               ColourChoice colour) {
  // The sink owns and closes its descriptor, so it gets a duplicate and the real stdout stays
  // open. Asking for 3 or higher keeps the duplicate off the standard numbers should one of them
  // be closed, and close-on-exec keeps it out of programs started later.
  android::base::unique_fd fd(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  style = WithColour(style, fd.get(), colour);
  return std::make_unique<RecordSink>(std::move(fd), format, style);
}

std::unique_ptr<RecordSink> RecordSink::Stderr(ColourChoice colour) {
  android::base::unique_fd fd(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
  const PrettyStyle style = WithColour({}, fd.get(), colour);
  return std::make_unique<RecordSink>(std::move(fd), RecordFormat::kRaw, style);
}

std::unique_ptr<RecordSink> RecordSink::AppendingTo(const std::string& option,
                                                    const std::string& path, RecordFormat format,
                                                    PrettyStyle style, ColourChoice colour) {
  // O_APPEND keeps what the file already holds and puts each write at its current end.
  android::base::unique_fd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.ok()) ThrowErrno("cannot open " + option + " file '" + path + "'");
  style = WithColour(style, fd.get(), colour);
  return std::make_unique<RecordSink>(std::move(fd), format, style);
}

void RecordSink::SetLabel(Road road, std::string label) {
  labels_[static_cast<size_t>(road)] = std::move(label);
}

// The callback runs at the start of Append and AppendRefused, before mutex_ is taken, so it can
// call AppendLines on this same sink without a deadlock. AppendLines itself does not run it.
void RecordSink::SetBeforeEachEntry(std::function<void()> before) {
  before_each_entry_ = std::move(before);
}

void RecordSink::AppendLabel(Road road, std::string& out) const {
  AppendLabel(labels_[static_cast<size_t>(road)], out);
}

void RecordSink::AppendLabel(std::string_view label, std::string& out) const {
  if (label.empty()) return;
  if (style_.colour) out += sgr::kRoad;
  out += label;
  if (style_.colour) out += sgr::kReset;
}

// With the label "device ", the text "a\nb" becomes "device a\ndevice b\n".
void RecordSink::AppendLabelled(Road road, std::string_view text, std::string& out) const {
  ForEachLine(text, [&](std::string_view line) {
    AppendLabel(road, out);
    out += line;
  });
  // An empty text has no lines to loop over, yet still yields one line with its label.
  if (text.empty()) AppendLabel(road, out);
  if (text.empty() || text.back() != '\n') out += '\n';
}

void RecordSink::AppendMark(Road road, std::string_view mark, std::string& out) const {
  AppendLabel(road, out);
  if (style_.colour) out += sgr::kMark;
  out += kMark;
  out += mark;
  if (style_.colour) out += sgr::kReset;
  out += '\n';
}

// Treats a text of the event socket as a record stream: shows each of its lines as one record.
void RecordSink::AppendPretty(Road road, std::string_view bytes, std::string& out) const {
  auto show = [&](std::string_view record) {
    const PrettyRecord shown = ShowPretty(record, style_);
    if (!shown.mark.empty()) AppendMark(road, shown.mark, out);
    AppendLabelled(road, shown.text, out);
  };
  // A device record is shown whole, so a line break inside it gets marked; a socket text is split
  // first. "{}\n[1]" from the socket is two records, of which only the second is marked for its
  // missing newline.
  if (road == Road::kSocket && !bytes.empty()) {
    ForEachLine(bytes, show);
  } else {
    show(bytes);
  }
}

// Gathers marks and text in one string and writes it with one call, so that entries from other
// threads cannot come between a mark and its record.
void RecordSink::Append(Road road, std::string_view bytes, size_t offered) {
  if (before_each_entry_) before_each_entry_();
  std::string out;
  // With 10 bytes in hand and 25 offered, the mark reads "cut short: the device took 10 of 25
  // bytes".
  const bool cut = offered > bytes.size();
  if (cut) {
    AppendMark(road,
               "cut short: the device took " + std::to_string(bytes.size()) + " of " +
                   std::to_string(offered) + " bytes",
               out);
  }
  if (format_ == RecordFormat::kPretty && !bytes.empty()) {
    AppendPretty(road, bytes, out);
  } else if (!bytes.empty()) {
    // A cut record has usually lost its newline with its tail, so the cut mark is enough here.
    if (!cut && bytes.back() != '\n') AppendMark(road, "no final newline", out);
    AppendLabelled(road, bytes, out);
  }
  Write(out);
}

void RecordSink::AppendRefused(Road road, std::string_view how, size_t offered) {
  if (before_each_entry_) before_each_entry_();
  std::string out;
  AppendMark(road,
             "refused: " + std::string(how) + " (" + std::to_string(offered) + " bytes offered)",
             out);
  Write(out);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the label, then what it labels
bool RecordSink::AppendLines(std::string_view label, std::string_view lines) {
  std::string out;
  // Adds no newline after a last line that lacks one, and labels the start of every call's text.
  // Callers should therefore pass whole lines, or a label lands in the middle of one.
  ForEachLine(lines, [&](std::string_view line) {
    AppendLabel(label, out);
    out += line;
  });
  return Write(out);
}

bool RecordSink::Write(const std::string& out) {
  // Held for the whole write, which keeps entries in one piece; it guards failure_reported_ too.
  const zurevave::MutexLock lock(mutex_);
  // The command goes on; the output is best effort once its reader is gone (e.g. `| head`).
  if (WriteAll(fd_.get(), out)) return true;
  // Only the first failure is reported, but later calls still try to write and return false if
  // that fails.
  if (!failure_reported_) {
    (void)std::fprintf(stderr, "userlog-emu: cannot write the output: %s\n", std::strerror(errno));
    failure_reported_ = true;
  }
  return false;
}

}  // namespace zurevave_tools
