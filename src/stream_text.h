// SPDX-License-Identifier: Apache-2.0
// Internal: the text of a caller's record stream.

#ifndef ZUREVAVE_SRC_STREAM_TEXT_H_
#define ZUREVAVE_SRC_STREAM_TEXT_H_

#include <ios>
#include <sstream>
#include <string>
#include <string_view>

namespace zurevave {

// The get area's bounds of any std::stringbuf. A class derived from std::stringbuf may name its
// protected members, and a pointer to such a member may be applied to any stringbuf; no object
// of this class is made.
class GetArea : public std::stringbuf {
 public:
  static char* Begin(std::stringbuf& buffer) { return (buffer.*&GetArea::eback)(); }
  static char* End(std::stringbuf& buffer) { return (buffer.*&GetArea::egptr)(); }
};

// The whole text of `stream` (what str() returns, characters past a stepped-back write position
// included) as a view of the stream's own buffer, without the copy that str() makes. The view
// holds until the stream is next changed.
//
// The text ends at its high-water mark, the end of everything ever written, which only the
// buffer knows: writes move the put area's end alone, and a stepped-back write position is not
// the end of the text. A seek of the get area, by nothing from the read position (so every
// position stays as it was), makes the buffer bring the get area's end up to that mark. The
// stream's state flags play no part, as for str(). A stream not open for reading has no get area:
// its text is copied into `copy`. The get area's start is checked before the seek, because one
// standard library answers the seek on such a stream too, with a get area from a null start.
inline std::string_view StreamText(std::stringstream& stream, std::string& copy) {
  std::stringbuf& buffer = *stream.rdbuf();
  constexpr std::streamoff kFailed = -1;
  if (GetArea::Begin(buffer) == nullptr ||
      buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in) == kFailed) {
    copy = stream.str();
    return copy;
  }
  const char* begin = GetArea::Begin(buffer);
  return {begin, static_cast<size_t>(GetArea::End(buffer) - begin)};
}

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_STREAM_TEXT_H_
