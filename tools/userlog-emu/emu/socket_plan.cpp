// SPDX-License-Identifier: Apache-2.0
#include "emu/socket_plan.h"

#include <utility>

namespace zurevave_tools {

// Holds, under one mutex, a queue of reply rules, the limits that end a text, and the texts
// received. The front rule gives the next reply, and its delay is waited out in a separate call.
// Texts pile up until they are taken. A reset empties all three and cuts short the waits in
// progress.
std::string ReplyWords(const SocketReply& reply) {
  std::string words = reply.delay_ms > 0 ? "delay " + std::to_string(reply.delay_ms) + " " : "";
  switch (reply.kind) {
    case SocketReply::Kind::kClose:
      return words + "close";
    case SocketReply::Kind::kAnswer:
      return words + "answer " + std::to_string(reply.answer_bytes);
    case SocketReply::Kind::kNever:
      return words + "never";
    case SocketReply::Kind::kReset:
      return words + "reset";
  }
  return words;
}

void SocketPlan::Replace(SocketReply reply, Times times) {
  const zurevave::MutexLock lock(mutex_);
  rules_.clear();
  rules_.push_back({reply, times});
}

void SocketPlan::Append(SocketReply reply, Times times) {
  const zurevave::MutexLock lock(mutex_);
  rules_.push_back({reply, times});
}

SocketReply SocketPlan::TakeReply() {
  const zurevave::MutexLock lock(mutex_);
  if (rules_.empty()) return {};
  Rule& rule = rules_.front();
  SocketReply reply = rule.reply;
  // A rule without a count stays in front. One with a count of 2 serves two calls and is popped by
  // the second.
  if (rule.times && --*rule.times == 0) rules_.pop_front();
  return reply;
}

void SocketPlan::SetPauseMs(uint64_t pause_ms) {
  const zurevave::MutexLock lock(mutex_);
  text_end_.pause_ms = pause_ms;
}

void SocketPlan::SetTextLength(std::optional<size_t> length) {
  const zurevave::MutexLock lock(mutex_);
  text_end_.length = length;
}

TextEnd SocketPlan::text_end() {
  const zurevave::MutexLock lock(mutex_);
  return text_end_;
}

void SocketPlan::WaitBeforeReply(std::chrono::milliseconds delay) {
  const auto deadline = std::chrono::steady_clock::now() + delay;
  const zurevave::MutexLock lock(mutex_);
  const uint64_t resets = resets_;
  // Comparing with the count seen on entry lets one reset free every waiter, while a wakeup
  // without a reset just waits again for the same deadline.
  while (resets_ == resets && reset_.WaitUntil(mutex_, deadline)) {
  }
}

void SocketPlan::Record(SocketText text) {
  const zurevave::MutexLock lock(mutex_);
  texts_.push_back(std::move(text));
}

std::vector<SocketText> SocketPlan::TakeTexts() {
  const zurevave::MutexLock lock(mutex_);
  return std::exchange(texts_, {});
}

void SocketPlan::Reset() {
  const zurevave::MutexLock lock(mutex_);
  rules_.clear();
  text_end_ = TextEnd();
  texts_.clear();
  ++resets_;
  reset_.NotifyAll();
}

}  // namespace zurevave_tools
