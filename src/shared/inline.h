// SPDX-License-Identifier: Apache-2.0
// Internal: the mark of a function of the record path.

#ifndef ZUREVAVE_SRC_SHARED_INLINE_H_
#define ZUREVAVE_SRC_SHARED_INLINE_H_

// Every function of the record path is inlined into its member writer, which writes a record or a
// member in one straight run: the entries are flattened, but clang's flatten inlines only the
// calls written in the flattened function itself, and left to its heuristics it keeps the larger
// pieces (the header, the text event's record) out of line, a call and a mispredicted return
// each. The lambdas passed to the member writers are marked too (ZUREVAVE_INLINE_LAMBDA, after
// the parameters): clang kept the path list's element member writer out of line, a call per path.
#define ZUREVAVE_INLINE [[gnu::always_inline]] inline
#define ZUREVAVE_INLINE_LAMBDA __attribute__((always_inline))

#endif  // ZUREVAVE_SRC_SHARED_INLINE_H_
