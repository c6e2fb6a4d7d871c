// Internal: members written onto a caller's record stream.

#ifndef ZUREVAVE_SRC_STREAM_MEMBER_H_
#define ZUREVAVE_SRC_STREAM_MEMBER_H_

#include <climits>
#include <cstddef>
#include <ios>
#include <sstream>

#include "record_builder.h"

namespace zurevave {

// The put area of any std::stringbuf. A class derived from std::stringbuf may name its protected
// members, and a pointer to such a member may be applied to any stringbuf; no object of this
// class is made.
class PutArea : public std::stringbuf {
 public:
  static char* Next(std::stringbuf& buffer) { return (buffer.*&PutArea::pptr)(); }
  static char* End(std::stringbuf& buffer) { return (buffer.*&PutArea::epptr)(); }
  static void Advance(std::stringbuf& buffer, int count) { (buffer.*&PutArea::pbump)(count); }
};

// Writes one member, of at most `bound` bytes, at the write position of `stream`, exactly as
// ostream::write would: nothing on a stream that is not good, the tied stream flushed first, the
// stream flushed after with unitbuf, a buffer put in the stream's place written through.
// `put(out)` writes the member at `out` and returns the end of it.
//
// The common case, a good stream of its own buffer with room in its put area, has none of these
// to do: the member is written straight into the put area, which is what the buffer's own
// sputn does with room, without the copy from a staging buffer and the sentry around it.
template <typename PutMember>
void AppendMember(std::stringstream& stream, size_t bound, PutMember put) {
  std::stringbuf& buffer = *stream.rdbuf();
  if (stream.rdstate() == std::ios_base::goodbit && stream.tie() == nullptr &&
      (stream.flags() & std::ios_base::unitbuf) == 0 &&
      static_cast<std::ios&>(stream).rdbuf() == &buffer && bound <= INT_MAX &&
      static_cast<size_t>(PutArea::End(buffer) - PutArea::Next(buffer)) >= bound) {
    char* const next = PutArea::Next(buffer);
    PutArea::Advance(buffer, static_cast<int>(put(next) - next));
    return;
  }
  RecordBuilder member;
  member.Commit(put(member.Claim(bound)));
  member.WriteTo(stream);
}

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_STREAM_MEMBER_H_
