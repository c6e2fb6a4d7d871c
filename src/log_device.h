// Internal: delivery of records to the log device.

#ifndef ZUREVAVE_SRC_LOG_DEVICE_H_
#define ZUREVAVE_SRC_LOG_DEVICE_H_

#include <string_view>

namespace zurevave {

// Writes `record` to the log device in one write() call, opening the device when no descriptor
// is held and dropping the descriptor after a write that fails or writes nothing. Safe to call
// from any number of threads; callers that find a descriptor held take no lock.
void DeliverRecord(std::string_view record);

// The record up to its first NUL, which is all of it that reaches the device.
std::string_view UpToFirstNul(std::string_view record);

}  // namespace zurevave

#endif  // ZUREVAVE_SRC_LOG_DEVICE_H_
