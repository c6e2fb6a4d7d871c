// Internal: the text of a caller's record stream.

#ifndef ZUREVAVE_SRC_STREAM_TEXT_H_
#define ZUREVAVE_SRC_STREAM_TEXT_H_

#include <ios>
#include <sstream>

#include "record_builder.h"

namespace zurevave {

// Appends the whole text of `stream` to `out`: what str() returns, characters past a
// stepped-back write position included, but read straight into the record instead of through
// the copy that str() makes. It uses only the stream buffer's public positioning: seeking the
// get area to its end yields the text's high-water mark (the end of everything ever written),
// and the read position is put back afterwards, so the stream is left as it was. The stream's
// state flags play no part, as for str(). A stream not open for reading has no get area to seek;
// it takes the copy.
inline void AppendStreamText(RecordBuilder& out, std::stringstream& stream) {
  constexpr std::ios_base::openmode kGetArea = std::ios_base::in;
  std::stringbuf& buffer = *stream.rdbuf();
  constexpr std::streamoff kFailed = -1;
  const std::streamoff read_position = buffer.pubseekoff(0, std::ios_base::cur, kGetArea);
  const std::streamoff size = buffer.pubseekoff(0, std::ios_base::end, kGetArea);
  // Both seeks are checked: one library answers the first for a stream without a get area.
  if (read_position == kFailed || size == kFailed) {
    out.Append(stream.str());
    return;
  }
  buffer.pubseekpos(0, kGetArea);
  char* end = out.Claim(static_cast<size_t>(size));
  end += buffer.sgetn(end, static_cast<std::streamsize>(size));
  out.Commit(end);
  buffer.pubseekpos(read_position, kGetArea);
}

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_STREAM_TEXT_H_
