// SPDX-License-Identifier: Apache-2.0
#include "emu/socket_plan.h"

#include <utility>

namespace zurevave_tools {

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
  std::lock_guard lock(mutex_);
  rules_.clear();
  rules_.push_back({reply, times});
}

void SocketPlan::Append(SocketReply reply, Times times) {
  std::lock_guard lock(mutex_);
  rules_.push_back({reply, times});
}

SocketReply SocketPlan::TakeReply() {
  std::lock_guard lock(mutex_);
  if (rules_.empty()) return {};
  Rule& rule = rules_.front();
  SocketReply reply = rule.reply;
  if (rule.times && --*rule.times == 0) rules_.pop_front();
  return reply;
}

void SocketPlan::SetPauseMs(uint64_t pause_ms) {
  std::lock_guard lock(mutex_);
  text_end_.pause_ms = pause_ms;
}

void SocketPlan::SetTextLength(std::optional<size_t> length) {
  std::lock_guard lock(mutex_);
  text_end_.length = length;
}

TextEnd SocketPlan::text_end() {
  std::lock_guard lock(mutex_);
  return text_end_;
}

void SocketPlan::WaitBeforeReply(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  const uint64_t resets = resets_;
  reset_.wait_for(lock, delay, [&] { return resets_ != resets; });
}

void SocketPlan::Record(SocketText text) {
  std::lock_guard lock(mutex_);
  texts_.push_back(std::move(text));
}

std::vector<SocketText> SocketPlan::TakeTexts() {
  std::lock_guard lock(mutex_);
  return std::exchange(texts_, {});
}

void SocketPlan::Reset() {
  std::lock_guard lock(mutex_);
  rules_.clear();
  text_end_ = TextEnd();
  texts_.clear();
  ++resets_;
  reset_.notify_all();
}

}  // namespace zurevave_tools
