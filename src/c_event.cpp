// SPDX-License-Identifier: Apache-2.0
// The event object behind the C API's handle: a ZurEvave. Each put writes its member onto the
// object's stream with the writers of ZurEvave's own puts, reading the caller's texts and arrays
// in place (no std::string or std::vector of them); the paths and the report are the object's
// own operations.
#include <android-base/errno_restorer.h>

#include <new>
#include <sstream>
#include <string_view>
#include <type_traits>

#include "record_buffer.h"
#include "record_format.h"
#include "stream_member.h"
#include "zurevave.h"

struct zurevave_event {
  explicit zurevave_event(zurevave::EventId id) : object(id) {}

  VaziridORI::ZurEvave object;
  // Set by a put or a path that could not allocate: the record would lack what they held.
  bool failed = false;
};

namespace {

using zurevave::CArray;

// The member writers over the caller's texts. The C++ puts keep their own instantiations of
// AppendMember: sharing these made GCC inline less of them (bench case 5, build + report: 964
// own instructions per record against 928).
void AppendTextMember(std::stringstream& stream, std::string_view key, std::string_view value) {
  zurevave::AppendMember(stream, zurevave::TextMemberSize(key, value),
                         [&](char* out) { return zurevave::PutTextMember(out, key, value); });
}

template <typename Integer>
void AppendNumberMember(std::stringstream& stream, std::string_view key, Integer value) {
  zurevave::AppendMember(stream, zurevave::NumberMemberSize(key),
                         [&](char* out) { return zurevave::PutNumberMember(out, key, value); });
}

template <typename T>
void AppendArray(std::stringstream& stream, std::string_view key, CArray<T> values) {
  if constexpr (std::is_same_v<T, const char*>) {
    zurevave::AppendMember(stream, zurevave::TextArraySize(key, values),
                           [&](char* out) { return zurevave::PutTextArray(out, key, values); });
  } else {
    zurevave::AppendMember(stream, zurevave::NumberArraySize(key, values),
                           [&](char* out) { return zurevave::PutNumberArray(out, key, values); });
  }
}

// Runs `put` on the event's object unless the handle is null. Where exceptions are on, an
// allocation that fails (thrown, or a stream left bad by a put that could not grow it) marks
// the event; without them the standard library ends the process.
template <typename Put>
void Update(zurevave_event* event, Put put) {
  if (event == nullptr) return;
#if __cpp_exceptions
  try {
    put(event->object);
  } catch (const std::bad_alloc&) {
    event->failed = true;
  }
#else
  put(event->object);
#endif
  if (event->object.getEventInfo().bad()) event->failed = true;
}

// A member of the caller's key: none for a null key.
template <typename Write>
void PutMember(zurevave_event* event, const char* key, Write write) {
  if (key == nullptr) return;
  Update(event, [&](VaziridORI::ZurEvave& object) { write(object.getEventInfo(), key); });
}

// An array member: none for a null key, or for null values with a count.
template <typename T>
void PutArray(zurevave_event* event, const char* key, const T* values, size_t count) {
  if (values == nullptr && count != 0) return;
  PutMember(event, key, [&](std::stringstream& stream, std::string_view name) {
    AppendArray(stream, name, CArray<T>{values, count});
  });
}

}  // namespace

// NOLINTNEXTLINE(google-runtime-int): the interface's integer type
zurevave_event* zurevave_event_obtain(long event_id) {
#if __cpp_exceptions
  try {
    return new (std::nothrow) zurevave_event(event_id);
  } catch (const std::bad_alloc&) {  // from the object's stream
    return nullptr;
  }
#else
  return new (std::nothrow) zurevave_event(event_id);
#endif
}

void zurevave_event_put_string(zurevave_event* event, const char* key, const char* value) {
  PutMember(event, key, [value](std::stringstream& stream, std::string_view name) {
    AppendTextMember(stream, name, value == nullptr ? "" : value);
  });
}

void zurevave_event_put_int(zurevave_event* event, const char* key, int value) {
  PutMember(event, key, [value](std::stringstream& stream, std::string_view name) {
    AppendNumberMember(stream, name, value);
  });
}

// NOLINTNEXTLINE(google-runtime-int): the interface's integer type
void zurevave_event_put_long(zurevave_event* event, const char* key, long value) {
  PutMember(event, key, [value](std::stringstream& stream, std::string_view name) {
    AppendNumberMember(stream, name, value);
  });
}

void zurevave_event_put_string_array(zurevave_event* event, const char* key,
                                     const char* const* values, size_t count) {
  PutArray(event, key, values, count);
}

void zurevave_event_put_int_array(zurevave_event* event, const char* key, const int* values,
                                  size_t count) {
  PutArray(event, key, values, count);
}

// NOLINTNEXTLINE(google-runtime-int): the interface's integer type
void zurevave_event_put_long_array(zurevave_event* event, const char* key, const long* values,
                                   size_t count) {
  PutArray(event, key, values, count);
}

void zurevave_event_set_file_path(zurevave_event* event, const char* path) {
  Update(event, [path](VaziridORI::ZurEvave& object) { object.setFilePath(path); });
}

void zurevave_event_report(const zurevave_event* event) {
  if (event == nullptr) return;
  if (event->failed) {
    const android::base::ErrnoRestorer keep_errno;
    zurevave::LogRecordDropped();
    return;
  }
  // Kelvane::report only reads the event (its parameter is not const for the C++ interface's
  // sake).
  VaziridORI::Kelvane::report(const_cast<VaziridORI::ZurEvave&>(event->object));
}

void zurevave_event_release(zurevave_event* event) { delete event; }
