// SPDX-License-Identifier: Apache-2.0
#include "emu/device_state.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace zurevave_tools {
namespace {

// Counts one use of a rule; returns false once the rule is used up.
bool ConsumeOnce(Times& times) {
  if (!times) return true;
  // The use that brings the count to 0 still takes effect: with 2, the first call leaves 1 and
  // returns true, the second leaves 0 and returns false. Callers therefore copy what they need
  // from the rule before they clear it.
  return --*times > 0;
}

}  // namespace

const OutcomeWord& WordOf(Outcome outcome) {
  for (const OutcomeWord& word : kOutcomeWords) {
    if (word.outcome == outcome) return word;
  }
  return kOutcomeWords[0];  // unreachable: the table has every outcome
}

std::optional<Outcome> RefusalNamed(std::string_view word) {
  for (const OutcomeWord& outcome : kOutcomeWords) {
    // "accepted" and "short" are in the table too, but they name no refusal, so they give nullopt.
    if (outcome.refusal && outcome.word == word) return outcome.outcome;
  }
  return std::nullopt;
}

std::string OutcomeWords(std::string_view separator, bool refusals_only) {
  std::string words;
  for (const OutcomeWord& outcome : kOutcomeWords) {
    if (refusals_only && !outcome.refusal) continue;
    if (!words.empty()) words += separator;
    words += outcome.word;
  }
  return words;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): both sizes in bytes, named in the header
DeviceState::DeviceState(RecordSink* sink, size_t max_chunk, size_t page_size)
    : sink_(sink), max_chunk_(max_chunk), page_size_(page_size) {}

OpenReply DeviceState::Open() {
  const zurevave::MutexLock lock(mutex_);
  ++counters_.opens;
  if (open_rule_.error != 0) {
    const int error = open_rule_.error;
    if (!ConsumeOnce(open_rule_.times)) open_rule_ = {};
    ++counters_.refused_opens;
    return {error, 0};
  }
  // Handles start at 1 and are not reused, even after Reset, so pieces held for one open file
  // never mix with another's. A refused open uses up no number.
  return {0, next_handle_++};
}

WriteReply DeviceState::Write(const WriteRequest& request) {
  const zurevave::MutexLock lock(mutex_);
  const Key key{request.thread, request.handle};
  auto it = in_flight_.find(key);
  if (it != in_flight_.end()) {
    InFlight earlier = std::move(it->second);
    in_flight_.erase(it);
    // A continuation returns before the counting and the rule below, so a write(2) split into
    // three pieces counts as one write and uses the rule once.
    if (request.offset == earlier.next_offset) return Feed(key, std::move(earlier), request);
    // Another offset means that a new write(2) has begun, so the held one was already complete.
    Record(std::move(earlier));
  }
  ++counters_.writes;
  Decision decision = NextWriteDecision();
  if (decision.kind == WriteRule::Kind::kDelay) {
    HoldForDelay(decision.delay);
    // The rule was read before the wait, so once the delay is over this write is taken whole, even
    // if a new rule was set meanwhile.
    decision.kind = WriteRule::Kind::kPass;
  }
  if (decision.kind != WriteRule::Kind::kPass && decision.kind != WriteRule::Kind::kShort) {
    return Refuse(decision, request.data);
  }
  InFlight write;
  if (decision.kind == WriteRule::Kind::kShort) write.budget = decision.short_bytes;
  return Feed(key, std::move(write), request);
}

DeviceState::Decision DeviceState::NextWriteDecision() {
  Decision decision{write_rule_.kind, write_rule_.refusal, write_rule_.short_bytes,
                    write_rule_.delay};
  if (write_rule_.kind == WriteRule::Kind::kPass) return decision;
  // With `every` at 3, writes 1 and 2 pass and write 3 is hit. Such a rule leaves `times`
  // untouched and stays until it is replaced.
  if (write_rule_.every != 0) {
    ++writes_since_rule_;
    if (writes_since_rule_ % write_rule_.every != 0) decision.kind = WriteRule::Kind::kPass;
    return decision;
  }
  if (!ConsumeOnce(write_rule_.times)) write_rule_ = {};
  return decision;
}

// Other requests go on meanwhile: the wait lets go of the device's lock.
void DeviceState::HoldForDelay(std::chrono::milliseconds delay) {
  const auto deadline = std::chrono::steady_clock::now() + delay;
  // Comparing with the count at the start lets a stray wake-up go back to waiting, and an end that
  // came before this delay does not cut it short.
  const uint64_t ended = delays_ended_;
  while (delays_ended_ == ended && delay_ended_.WaitUntil(mutex_, deadline)) {
  }
}

void DeviceState::EndDelaysLocked() {
  ++delays_ended_;
  delay_ended_.NotifyAll();
}

WriteReply DeviceState::Refuse(Decision decision, std::string_view data) {
  ++counters_.refused;
  const OutcomeWord& refusal = WordOf(decision.refusal);
  const int error = refusal.error;
  const std::string outcome(refusal.word);
  std::string how = "the write returned 0";
  if (error != 0) {
    how = "the write failed with ";
    for (const char c : outcome)
      how += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  sink_->AppendRefused(Road::kDevice, how, data.size());
  writes_.push_back({outcome, std::string(data), 0});
  return {error, 0};
}

WriteReply DeviceState::Feed(const Key& key, InFlight write, const WriteRequest& request) {
  const size_t size = request.data.size();
  // The budget spans all pieces of the write. If it equals the first piece exactly, that piece is
  // taken whole and the next one gets 0 bytes, which makes the write short.
  const size_t taken = write.budget ? std::min(size, *write.budget) : size;
  if (write.budget) *write.budget -= taken;
  write.carried.append(request.data);
  write.accepted += taken;
  write.next_offset = request.offset + size;
  // A piece cut short ends the write(2): the kernel sends no more of it.
  if (taken == size && MayContinue(size)) {
    in_flight_.emplace(key, std::move(write));
  } else {
    Record(std::move(write));
  }
  return {0, taken};
}

// The kernel cuts pieces at max_chunk bytes or at max_chunk / page_size pages, whichever comes
// first; with an unaligned buffer the page limit hits up to a page early.
bool DeviceState::MayContinue(size_t piece_size) const {
  // With max_chunk 1048576 and pages of 4096, a piece of 1044480 bytes is the last one, while one
  // of 1044481 may be followed by more.
  return piece_size + page_size_ > max_chunk_;
}

void DeviceState::Record(InFlight write) {
  ++counters_.accepted;
  const Outcome outcome =
      write.accepted < write.carried.size() ? Outcome::kShort : Outcome::kAccepted;
  // This view points into `carried`, so the sink must get it before the string is moved into
  // `writes_`.
  const std::string_view taken(write.carried.data(), write.accepted);
  sink_->Append(Road::kDevice, taken, write.carried.size());
  writes_.push_back({std::string(WordOf(outcome).word), std::move(write.carried), write.accepted});
}

void DeviceState::FinishHandle(uint64_t handle) {
  const zurevave::MutexLock lock(mutex_);
  // Keys sort by thread first, so one handle's entries can lie anywhere in the map, one for each
  // thread that wrote through it.
  for (auto it = in_flight_.begin(); it != in_flight_.end();) {
    if (it->first.second != handle) {
      ++it;
      continue;
    }
    Record(std::move(it->second));
    it = in_flight_.erase(it);
  }
}

void DeviceState::FinishAll() {
  const zurevave::MutexLock lock(mutex_);
  FinishAllLocked();
}

void DeviceState::FinishAllLocked() {
  for (auto& [key, write] : in_flight_) Record(std::move(write));
  in_flight_.clear();
}

void DeviceState::SetOpenRule(const OpenRule& rule) {
  const zurevave::MutexLock lock(mutex_);
  open_rule_ = rule;
}

void DeviceState::SetWriteRule(const WriteRule& rule) {
  const zurevave::MutexLock lock(mutex_);
  write_rule_ = rule;
  writes_since_rule_ = 0;
  // Other rules leave writes already held to wait out their delay.
  if (rule.kind == WriteRule::Kind::kPass) EndDelaysLocked();
}

void DeviceState::Reset() {
  const zurevave::MutexLock lock(mutex_);
  // Held pieces are recorded first, so that they still reach the sink but leave nothing in the
  // cleared counters and writes.
  FinishAllLocked();
  open_rule_ = {};
  write_rule_ = {};
  writes_since_rule_ = 0;
  EndDelaysLocked();
  counters_ = {};
  writes_.clear();
}

DeviceStats DeviceState::Counters() {
  const zurevave::MutexLock lock(mutex_);
  FinishAllLocked();
  return counters_;
}

std::vector<DeviceWrite> DeviceState::TakeWrites() {
  const zurevave::MutexLock lock(mutex_);
  FinishAllLocked();
  // Leaves the list empty, so each write is handed out once; the counters stay as they are.
  return std::exchange(writes_, {});
}

}  // namespace zurevave_tools
