// SPDX-License-Identifier: Apache-2.0
// The emulator's log device: rules, counters and recorded writes.

#ifndef ZUREVAVE_TOOLS_USERLOG_EMU_EMU_DEVICE_STATE_H_
#define ZUREVAVE_TOOLS_USERLOG_EMU_EMU_DEVICE_STATE_H_

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "annotated_mutex.h"
#include "common/control_wire.h"
#include "emu/record_sink.h"

namespace zurevave_tools {

// What became of a write(2): taken whole or cut short, or refused in one of the ways a rule can
// ask for.
enum class Outcome { kAccepted, kShort, kEio, kZero, kEintr, kEbadf };

// Each outcome's word, the one place of it: in `writes`, in the outputs and, for a refusal, in
// the control commands that ask for it; and the errno a refused write fails with (0: the write
// returns 0).
struct OutcomeWord {
  Outcome outcome;
  std::string_view word;
  bool refusal;
  int error;
};
inline constexpr OutcomeWord kOutcomeWords[] = {
    {Outcome::kAccepted, "accepted", false, 0}, {Outcome::kShort, "short", false, 0},
    {Outcome::kEio, "eio", true, EIO},          {Outcome::kZero, "zero", true, 0},
    {Outcome::kEintr, "eintr", true, EINTR},    {Outcome::kEbadf, "ebadf", true, EBADF},
};

const OutcomeWord& WordOf(Outcome outcome);
// The refusal that `word` names; nullopt when it names none.
std::optional<Outcome> RefusalNamed(std::string_view word);
// Every outcome's word, or only the refusals', between `separator`s.
std::string OutcomeWords(std::string_view separator, bool refusals_only);

// How many more times a rule applies; nullopt means until it is replaced.
using Times = std::optional<uint64_t>;

struct OpenRule {
  int error = 0;  // errno the open fails with; 0 lets it succeed
  Times times;
};

struct WriteRule {
  enum class Kind { kPass, kRefuse, kShort, kDelay };
  Kind kind = Kind::kPass;
  Outcome refusal = Outcome::kEio;     // for kRefuse
  size_t short_bytes = 0;              // for kShort
  std::chrono::milliseconds delay{0};  // for kDelay
  Times times;
  uint64_t every = 0;  // when nonzero, the rule hits only every `every`-th write
};

struct WriteRequest {
  uint64_t handle;
  pid_t thread;  // the writing thread, as the kernel reports it
  std::string_view data;
  uint64_t offset;
};

struct WriteReply {
  int error = 0;  // nonzero: the request fails with this errno
  size_t accepted = 0;
};

struct OpenReply {
  int error = 0;
  uint64_t handle = 0;
};

// What the device does with each open and write, and what it has seen. Thread-safe.
//
// The kernel splits a write(2) larger than `max_chunk` into several requests. Opens are
// marked as streams, so the first request of every write(2) has offset 0 and the rest
// continue at the next offset from the same thread on the same handle; that is how the
// pieces are joined back into one record. A piece that may be followed by another (one that
// filled a whole request) is held until the next request of that thread on that handle, a
// flush or close, or a query (TakeWrites, Counters, Reset, FinishAll).
class DeviceState {
 public:
  DeviceState(RecordSink* sink, size_t max_chunk, size_t page_size);

  OpenReply Open();
  WriteReply Write(const WriteRequest& request);
  void FinishHandle(uint64_t handle);  // on flush or release
  void FinishAll();

  void SetOpenRule(const OpenRule& rule);
  void SetWriteRule(const WriteRule& rule);
  void Reset();
  DeviceStats Counters();
  std::vector<DeviceWrite> TakeWrites();

 private:
  struct Decision {
    WriteRule::Kind kind;
    Outcome refusal;
    size_t short_bytes;
    std::chrono::milliseconds delay;
  };
  // A write(2) that is being accepted piece by piece.
  struct InFlight {
    std::string carried;
    size_t accepted = 0;
    std::optional<size_t> budget;  // bytes still acceptable under a short rule
    uint64_t next_offset = 0;
  };
  using Key = std::pair<pid_t, uint64_t>;  // thread, handle

  Decision NextWriteDecision() ZUREVAVE_REQUIRES(mutex_);
  WriteReply Refuse(Decision decision, std::string_view data) ZUREVAVE_REQUIRES(mutex_);
  WriteReply Feed(const Key& key, InFlight piece_so_far, const WriteRequest& request)
      ZUREVAVE_REQUIRES(mutex_);
  bool MayContinue(size_t piece_size) const;
  void Record(InFlight write) ZUREVAVE_REQUIRES(mutex_);
  void FinishAllLocked() ZUREVAVE_REQUIRES(mutex_);
  void HoldForDelay(std::chrono::milliseconds delay) ZUREVAVE_REQUIRES(mutex_);
  void EndDelaysLocked() ZUREVAVE_REQUIRES(mutex_);

  zurevave::Mutex mutex_;
  zurevave::CondVar delay_ended_;
  // Counts `write ok` and `reset`, which end held writes.
  uint64_t delays_ended_ ZUREVAVE_GUARDED_BY(mutex_) = 0;
  RecordSink* const sink_;  // shows each record under mutex_, so in the order they came
  const size_t max_chunk_;
  const size_t page_size_;
  OpenRule open_rule_ ZUREVAVE_GUARDED_BY(mutex_);
  WriteRule write_rule_ ZUREVAVE_GUARDED_BY(mutex_);
  uint64_t writes_since_rule_ ZUREVAVE_GUARDED_BY(mutex_) = 0;
  uint64_t next_handle_ ZUREVAVE_GUARDED_BY(mutex_) = 1;
  DeviceStats counters_ ZUREVAVE_GUARDED_BY(mutex_);
  std::map<Key, InFlight> in_flight_ ZUREVAVE_GUARDED_BY(mutex_);
  std::vector<DeviceWrite> writes_ ZUREVAVE_GUARDED_BY(mutex_);
};

}  // namespace zurevave_tools

#endif  // ZUREVAVE_TOOLS_USERLOG_EMU_EMU_DEVICE_STATE_H_
