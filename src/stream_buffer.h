// SPDX-License-Identifier: Apache-2.0
// Internal: a caller's record stream read and written in place, through its buffer's areas.

#ifndef ZUREVAVE_SRC_STREAM_BUFFER_H_
#define ZUREVAVE_SRC_STREAM_BUFFER_H_

#include <ios>
#include <sstream>
#include <string>
#include <string_view>

namespace zurevave {

// Reaches the get and put areas of any std::stringbuf: a class derived from std::stringbuf may
// name its protected members, and a pointer to such a member applies to any stringbuf. No object
// of this class is made.
class BufferAreas : public std::stringbuf {
 public:
  static char* GetBegin(std::stringbuf& buffer) { return (buffer.*&BufferAreas::eback)(); }
  static char* GetEnd(std::stringbuf& buffer) { return (buffer.*&BufferAreas::egptr)(); }
  static char* PutBegin(std::stringbuf& buffer) { return (buffer.*&BufferAreas::pbase)(); }
  static char* PutNext(std::stringbuf& buffer) { return (buffer.*&BufferAreas::pptr)(); }
  static char* PutEnd(std::stringbuf& buffer) { return (buffer.*&BufferAreas::epptr)(); }
  static void Advance(std::stringbuf& buffer, int count) { (buffer.*&BufferAreas::pbump)(count); }
};

// Brings the get area's end of `buffer` up to the end of its text, its high-water mark, the end
// of everything ever written, which only the buffer knows: writes move the put area's end alone,
// and a stepped-back write position is not the end of the text. A seek of the get area, by
// nothing from the read position (so every position stays as it was), makes the buffer do so.
// False for a buffer not open for reading, which has no get area; its start is checked before
// the seek, because one standard library answers the seek on such a buffer too, with a get area
// from a null start.
inline bool SyncGetArea(std::stringbuf& buffer) {
  constexpr std::streamoff kFailed = -1;
  return BufferAreas::GetBegin(buffer) != nullptr &&
         buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in) != kFailed;
}

// Returns the whole text of `stream` (what str() returns, characters past a stepped-back write
// position included) as a view of the stream's own buffer, without str()'s copy. The view
// holds until the stream is next changed. The stream's state flags play no part, as for str().
// A stream not open for reading has its text copied into `copy`.
inline std::string_view StreamText(std::stringstream& stream, std::string& copy) {
  std::stringbuf& buffer = *stream.rdbuf();
  if (!SyncGetArea(buffer)) {
    copy = stream.str();
    return copy;
  }
  const char* begin = BufferAreas::GetBegin(buffer);
  return {begin, static_cast<size_t>(BufferAreas::GetEnd(buffer) - begin)};
}

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_STREAM_BUFFER_H_
