// SPDX-License-Identifier: Apache-2.0
// Internal: members written onto a caller's record stream.

#ifndef ZUREVAVE_SRC_STREAM_MEMBER_H_
#define ZUREVAVE_SRC_STREAM_MEMBER_H_

#include <climits>
#include <cstddef>
#include <ios>
#include <sstream>
#include <string_view>

#include "record_buffer.h"
#include "stream_buffer.h"

#if __cpp_exceptions
#include <algorithm>
#include <new>
#include <string>
#endif

namespace zurevave {

#if __cpp_exceptions
// Keeps what a write onto a stream's own buffer may change (the read and write positions, the
// length of the text, the characters a stepped-back write position would overwrite), so that a
// write that fails halfway can be undone: one standard library throws from the buffer's growth,
// the other takes less than all. Taken only where the buffer has to grow.
class StreamUndo {
 public:
  StreamUndo(std::stringbuf& buffer, size_t length) : buffer_(buffer) {
    // A buffer not open for reading has no get area to read the text in place (see
    // SyncGetArea); the undo then keeps nothing.
    constexpr std::streamoff kFailed = -1;
    if (BufferAreas::GetBegin(buffer) == nullptr) return;
    read_ = buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (read_ == kFailed) return;
    readable_ = true;
    const char* const base = BufferAreas::GetBegin(buffer);
    write_ = BufferAreas::PutNext(buffer) - base;
    text_ = BufferAreas::GetEnd(buffer) - base;
    if (text_ > write_) {
      overwritten_.assign(base + write_, std::min(static_cast<size_t>(text_ - write_), length));
    }
  }

  // Puts the text and the positions back as they were. The text is copied once for that; where
  // even that copy finds no memory, the stream keeps what the failed write left.
  void Restore() noexcept {
    if (!readable_) return;
    try {
      std::string text(BufferAreas::PutBegin(buffer_), static_cast<size_t>(text_));
      text.replace(static_cast<size_t>(write_), overwritten_.size(), overwritten_);
      buffer_.str(text);
      buffer_.pubseekoff(read_, std::ios_base::beg, std::ios_base::in);
      buffer_.pubseekoff(write_, std::ios_base::beg, std::ios_base::out);
    } catch (const std::bad_alloc&) {
    }
  }

 private:
  std::stringbuf& buffer_;
  bool readable_ = false;
  std::streamoff read_ = 0;
  std::streamoff write_ = 0;
  std::streamoff text_ = 0;
  std::string overwritten_;
};
#endif

// Writes one member, of at most `bound` bytes, at the write position of `stream`, exactly as
// ostream::write would: nothing on a stream that is not good, the tied stream flushed first, the
// stream flushed after with unitbuf, a buffer put in the stream's place written through, badbit
// when the buffer takes less than all or its growth throws (and the exception passed on when the
// stream's exception mask asks for it). `put(out)` writes the member at `out` and returns the end
// of it. A member is written whole or not at all: where the stream's own buffer fails to grow,
// the stream's text and positions are put back as they were (where exceptions are off, the
// standard library's growth ends a failed write as that library ends it).
//
// The common case is a good stream of its own buffer, neither tied nor unitbuf, whose exception
// mask is clear: ostream::write would do nothing for it but hand the text to the buffer's sputn.
// With room in the put area, the member is written straight into it, which is what sputn does
// with room, without the staging copy; without room (the first member of a new stream, whose
// buffer has to grow), the staged member goes to sputn directly, without the sentry.
template <typename PutMember>
void AppendMember(std::stringstream& stream, size_t bound, PutMember put) {
  std::stringbuf& buffer = *stream.rdbuf();
  const bool own = static_cast<std::ios&>(stream).rdbuf() == &buffer;
  const bool plain = own && stream.rdstate() == std::ios_base::goodbit && stream.tie() == nullptr &&
                     (stream.flags() & std::ios_base::unitbuf) == 0;
  if (plain && bound <= INT_MAX &&
      static_cast<size_t>(BufferAreas::PutEnd(buffer) - BufferAreas::PutNext(buffer)) >= bound) {
    char* const next = BufferAreas::PutNext(buffer);
    BufferAreas::Advance(buffer, static_cast<int>(put(next) - next));
    return;
  }
  ZUREVAVE_UNINITIALIZED RecordBuffer member;
  char* const start = member.Claim(bound);
  if (start == nullptr) {
    stream.setstate(std::ios_base::badbit);
    return;
  }
  member.Commit(put(start));
  const std::string_view text = member.view();
  const auto size = static_cast<std::streamsize>(text.size());
  const bool direct = plain && stream.exceptions() == std::ios_base::goodbit;
#if __cpp_exceptions
  if (!own || !stream.good()) {
    stream.write(text.data(), size);
    return;
  }
  StreamUndo undo(buffer, text.size());
  if (direct) {
    try {
      if (buffer.sputn(text.data(), size) != size) stream.setstate(std::ios_base::badbit);
    } catch (const std::bad_alloc&) {
      stream.setstate(std::ios_base::badbit);  // the exception mask is clear: no throw
    }
  } else {
    try {
      stream.write(text.data(), size);
    } catch (...) {
      // What the buffer threw, passed on by ostream::write as the exception mask asks.
      undo.Restore();
      throw;
    }
  }
  if (stream.bad()) undo.Restore();
#else
  if (!direct) {
    stream.write(text.data(), size);
  } else if (buffer.sputn(text.data(), size) != size) {
    stream.setstate(std::ios_base::badbit);
  }
#endif
}

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_STREAM_MEMBER_H_
