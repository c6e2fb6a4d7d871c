// SPDX-License-Identifier: Apache-2.0
// Internal: the calling thread's signals blocked for a scope.

#ifndef ZUREVAVE_SRC_SIGNAL_BLOCKER_H_
#define ZUREVAVE_SRC_SIGNAL_BLOCKER_H_

#include <signal.h>

namespace zurevave {

// Blocks every signal that can be blocked on the calling thread; `previous` receives the mask
// as it was.
inline void BlockAllSignals(sigset_t* previous) {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, previous);
}

inline void RestoreSignals(const sigset_t& previous) {
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Blocks every signal that can be blocked on the calling thread, from construction to
// destruction, then restores the thread's mask as it was. Signals sent meanwhile stay pending
// and are delivered when the mask is restored. The C library keeps the signals it needs for
// itself (thread cancellation, set*id) out of the mask.
class SignalBlocker {
 public:
  SignalBlocker() { BlockAllSignals(&previous_); }
  SignalBlocker(const SignalBlocker&) = delete;
  SignalBlocker& operator=(const SignalBlocker&) = delete;
  ~SignalBlocker() { RestoreSignals(previous_); }

 private:
  sigset_t previous_;
};

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_SIGNAL_BLOCKER_H_
