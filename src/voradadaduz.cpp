#include <android/log.h>
#include <cutils/sockets.h>
#include <sys/socket.h>

#include "errno_preserver.h"
#include "log_device.h"
#include "record_format.h"
#include "text_event.h"
#include "unique_fd.h"
#include "zurevave.h"

namespace VaziridORI {

using zurevave::RecordBuilder;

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

// Whitespace between a JSON text's braces is no member either.
bool HasNoMembers(std::string_view body) {
  return body.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

void VorAdaDaduz::AppendData(std::stringstream& stream, const std::string& key,
                             const std::string& value) {
  RecordBuilder member;
  zurevave::AppendTextMember(member, key, value);
  member.WriteTo(stream);
}

void VorAdaDaduz::AppendHexData(std::stringstream& stream, const std::string& key,
                                unsigned long value) {
  RecordBuilder member;
  zurevave::AppendHexMember(member, key, value);
  member.WriteTo(stream);
  stream.setf(std::ios_base::dec, std::ios_base::basefield);
}

void VorAdaDaduz::AppendArrayData(std::stringstream& stream, const std::string& key,
                                  const std::vector<std::string>& values) {
  RecordBuilder member;
  zurevave::AppendTextArray(member, key, values);
  member.WriteTo(stream);
}

template <typename T>
void VorAdaDaduz::AppendArrayData(std::stringstream& stream, const std::string& key,
                                  const std::vector<T>& values) {
  RecordBuilder member;
  zurevave::AppendNumberArray(member, key, values);
  member.WriteTo(stream);
}

template void VorAdaDaduz::AppendArrayData<int>(std::stringstream&, const std::string&,
                                                const std::vector<int>&);
template void VorAdaDaduz::AppendArrayData<long>(std::stringstream&, const std::string&,
                                                 const std::vector<long>&);

void VorAdaDaduz::WritebaseInfo(std::stringstream& stream, const std::string& /*first*/,
                                const std::string& name, EventType /*type*/) {
  RecordBuilder member;
  zurevave::AppendTextMember(member, "event_id", name);
  member.WriteTo(stream);
}

void VorAdaDaduz::WriteEventInfo(std::stringstream& stream, const std::string& eventId,
                                 const std::vector<std::string>& filePaths) {
  RecordBuilder header;
  zurevave::AppendHeader(header, eventId, filePaths);
  header.WriteTo(stream);
}

void VorAdaDaduz::WriteEventInfo(std::stringstream& stream, ZurEvave& event) {
  RecordBuilder header;
  zurevave::AppendHeader(header, event.eventId_, event.filePaths_);
  header.WriteTo(stream);
}

int VorAdaDaduz::Write(const TextEvent& event) {
  RecordBuilder record;
  record.Append('{');
  zurevave::AppendHeaderWithPathList(record, event.eventId, event.commaSeparatedPaths);
  // The header ends with a comma; with no member after it, the closing brace takes its place.
  if (HasNoMembers(event.body)) {
    record.StepBack();
  } else {
    record.Append(event.body);
  }
  record.Append("}\n");
  // Built from C strings only, so the record holds no NUL.
  zurevave::DeliverRecord(record.view());
  return 0;
}

void VorAdaDaduz::SendSysEvent(std::stringstream& stream) {
  zurevave::ErrnoPreserver keep_errno;
  const zurevave::UniqueFd socket(socket_local_client(
      kEventSocketName, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM | SOCK_CLOEXEC));
  if (!socket.ok()) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "socket_local_client failed");
    return;
  }
  // One copy of the text: it is sent whole from one buffer, and a round trip to the daemon
  // costs far more than copying it.
  const std::string text = stream.str();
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
