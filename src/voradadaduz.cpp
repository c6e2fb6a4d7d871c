// SPDX-License-Identifier: Apache-2.0
#include <android/log.h>
#include <cutils/sockets.h>
#include <sys/socket.h>

#include "errno_preserver.h"
#include "record_format.h"
#include "stream_buffer.h"
#include "stream_member.h"
#include "unique_fd.h"
#include "zurevave.h"

namespace VaziridORI {

const std::string VorAdaDaduz::Domain::APP = "APP";
const std::string VorAdaDaduz::Domain::FWK = "FWK";
const std::string VorAdaDaduz::Domain::STABILITY = "STABILITY";
const std::string VorAdaDaduz::Domain::POWER = "POWER";
const std::string VorAdaDaduz::Domain::SENSORS = "SENSORS";
const std::string VorAdaDaduz::Domain::PERFORMANCE = "PERFORMANCE";
const std::string VorAdaDaduz::Domain::OTHERS = "OTHERS";

namespace {

constexpr char kEventSocketName[] = "socketzurevave";
constexpr size_t kReplyBufferSize = 1024;

}  // namespace

void VorAdaDaduz::AppendData(std::stringstream& stream, const std::string& key,
                             const std::string& value) {
  zurevave::AppendMember(stream, zurevave::TextMemberSize(key, value),
                         [&](char* out) { return zurevave::PutTextMember(out, key, value); });
}

void VorAdaDaduz::AppendHexData(std::stringstream& stream, const std::string& key,
                                unsigned long value) {  // NOLINT(google-runtime-int): API type
  zurevave::AppendMember(stream, zurevave::HexMemberSize(key),
                         [&](char* out) { return zurevave::PutHexMember(out, key, value); });
  stream.setf(std::ios_base::dec, std::ios_base::basefield);
}

void VorAdaDaduz::AppendArrayData(std::stringstream& stream, const std::string& key,
                                  const std::vector<std::string>& values) {
  zurevave::AppendMember(stream, zurevave::TextArraySize(key, values),
                         [&](char* out) { return zurevave::PutTextArray(out, key, values); });
}

template <typename T>
void VorAdaDaduz::AppendArrayData(std::stringstream& stream, const std::string& key,
                                  const std::vector<T>& values) {
  zurevave::AppendMember(stream, zurevave::NumberArraySize(key, values),
                         [&](char* out) { return zurevave::PutNumberArray(out, key, values); });
}

template void VorAdaDaduz::AppendArrayData<int>(std::stringstream&, const std::string&,
                                                const std::vector<int>&);
// NOLINTNEXTLINE(google-runtime-int): putLongArray's element type
template void VorAdaDaduz::AppendArrayData<long>(std::stringstream&, const std::string&,
                                                 const std::vector<long>&);

void VorAdaDaduz::WritebaseInfo(std::stringstream& stream, const std::string& /*first*/,
                                const std::string& name, EventType /*type*/) {
  zurevave::AppendMember(stream, zurevave::TextMemberSize("event_id", name),
                         [&](char* out) { return zurevave::PutTextMember(out, "event_id", name); });
}

void VorAdaDaduz::WriteEventInfo(std::stringstream& stream, const std::string& eventId,
                                 const std::vector<std::string>& filePaths) {
  const uint64_t now = zurevave::EventTimeNow();
  const std::string_view id = eventId;
  zurevave::AppendMember(stream, zurevave::HeaderSize(id, now, filePaths),
                         [&](char* out) { return zurevave::PutHeader(out, id, now, filePaths); });
}

void VorAdaDaduz::WriteEventInfo(std::stringstream& stream, ZurEvave& event) {
  const zurevave::EventId id = event.eventId_;
  const uint64_t now = zurevave::EventTimeNow();
  zurevave::AppendMember(stream, zurevave::HeaderSize(id, now, event.filePaths_), [&](char* out) {
    return zurevave::PutHeader(out, id, now, event.filePaths_);
  });
}

void VorAdaDaduz::SendSysEvent(std::stringstream& stream) {
  const zurevave::ErrnoPreserver keep_errno;
  const zurevave::UniqueFd socket(socket_local_client(
      kEventSocketName, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM | SOCK_CLOEXEC));
  if (!socket.ok()) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "socket_local_client failed");
    return;
  }
  std::string copy;  // used only by a stream that cannot be read in place
  const std::string_view text = zurevave::StreamText(stream, copy);
  // MSG_NOSIGNAL: a daemon that hung up must cost a log line, not the process (SIGPIPE).
  if (sendto(socket.get(), text.data(), text.size(), MSG_NOSIGNAL, nullptr, 0) < 0) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "send event failed");
    return;
  }
  char reply[kReplyBufferSize] = {};
  if (recvfrom(socket.get(), reply, sizeof(reply) - 1, 0, nullptr, nullptr) < 0) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "send event failed!");
  }
}

}  // namespace VaziridORI
