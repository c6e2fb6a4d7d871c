// SPDX-License-Identifier: Apache-2.0
// Internal: members written onto a caller's record stream.

#ifndef ZUREVAVE_SRC_STREAM_MEMBER_H_
#define ZUREVAVE_SRC_STREAM_MEMBER_H_

#include <climits>
#include <cstddef>
#include <ios>
#include <sstream>
#include <string_view>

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
// stream flushed after with unitbuf, a buffer put in the stream's place written through, badbit
// when the buffer takes less than all or its growth throws (and the exception passed on when the
// stream's exception mask asks for it). `put(out)` writes the member at `out` and returns the end
// of it.
//
// The common case is a good stream of its own buffer, neither tied nor unitbuf, whose exception
// mask is clear: ostream::write would do nothing for it but hand the text to the buffer's sputn.
// With room in the put area, the member is written straight into it, which is what sputn does
// with room, without the staging copy; without room (the first member of a new stream, whose
// buffer has to grow), the staged member goes to sputn directly, without the sentry.
template <typename PutMember>
void AppendMember(std::stringstream& stream, size_t bound, PutMember put) {
  std::stringbuf& buffer = *stream.rdbuf();
  const bool plain = stream.rdstate() == std::ios_base::goodbit && stream.tie() == nullptr &&
                     (stream.flags() & std::ios_base::unitbuf) == 0 &&
                     static_cast<std::ios&>(stream).rdbuf() == &buffer;
  if (plain && bound <= INT_MAX &&
      static_cast<size_t>(PutArea::End(buffer) - PutArea::Next(buffer)) >= bound) {
    char* const next = PutArea::Next(buffer);
    PutArea::Advance(buffer, static_cast<int>(put(next) - next));
    return;
  }
  RecordBuilder member;
  member.Commit(put(member.Claim(bound)));
  if (!plain || stream.exceptions() != std::ios_base::goodbit) {
    member.WriteTo(stream);
    return;
  }
  const std::string_view text = member.view();
  const auto size = static_cast<std::streamsize>(text.size());
  try {
    if (buffer.sputn(text.data(), size) != size) stream.setstate(std::ios_base::badbit);
  } catch (...) {
    // A string buffer's growth throws only what its allocation throws.
    stream.setstate(std::ios_base::badbit);
  }
}

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_STREAM_MEMBER_H_
