// SPDX-License-Identifier: Apache-2.0
// The emulator's event daemon: a listener on the abstract stream socket
// "socketzurevave" of the emulator's network namespace.

#ifndef ZUREVAVE_TOOLS_USERLOG_EMU_EMU_EVENT_SOCKET_H_
#define ZUREVAVE_TOOLS_USERLOG_EMU_EMU_EVENT_SOCKET_H_

#include <android-base/unique_fd.h>

#include <cstdint>
#include <string>

#include "annotated_mutex.h"
#include "emu/record_sink.h"
#include "emu/socket_plan.h"

namespace zurevave_tools {

// Each connection carries one text: everything that arrives until the peer shuts down its
// writing side or until nothing has come for the plan's pause. The text is shown on `sink` and
// kept for `socket texts`, then the connection is answered as the plan says, on a thread of its
// own.
//
// Only the serving thread touches the listener once serving has begun. Refusing and listening
// again are requests to that thread (through `wake_`); `mutex_` guards the request and its
// result, and the caller waits on `applied_` until the request has been carried out.
class EventSocket {
 public:
  explicit EventSocket(RecordSink* sink);  // binds and listens
  EventSocket(const EventSocket&) = delete;
  EventSocket& operator=(const EventSocket&) = delete;

  void StartServing();  // accepts on a detached thread
  SocketPlan& plan() { return plan_; }

  // Stops listening, so that connecting fails, or listens again. Returns once that holds: an
  // empty text, or what failed.
  std::string SetRefusing(bool refusing);

 private:
  void Serve();
  void ApplyRequest();
  static android::base::unique_fd Listen(std::string* error);

  RecordSink* sink_;
  SocketPlan plan_;
  android::base::unique_fd listener_;
  android::base::unique_fd wake_;

  zurevave::Mutex mutex_;
  zurevave::CondVar applied_;
  bool refusing_ ZUREVAVE_GUARDED_BY(mutex_) = false;
  uint64_t requested_ ZUREVAVE_GUARDED_BY(mutex_) = 0;
  uint64_t carried_out_ ZUREVAVE_GUARDED_BY(mutex_) = 0;
  std::string request_error_ ZUREVAVE_GUARDED_BY(mutex_);
};

}  // namespace zurevave_tools

#endif  // ZUREVAVE_TOOLS_USERLOG_EMU_EMU_EVENT_SOCKET_H_
