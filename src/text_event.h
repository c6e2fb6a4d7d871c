// Internal: what the text entry hands to the framing of its record.

#ifndef ZUREVAVE_SRC_TEXT_EVENT_H_
#define ZUREVAVE_SRC_TEXT_EVENT_H_

#include <string_view>

#include "zurevave.h"

namespace VaziridORI {

// Views of the caller's texts, valid for the call: nothing is copied before the record itself.
struct VorAdaDaduz::TextEvent {
  std::string_view eventId;
  std::string_view commaSeparatedPaths;
  std::string_view body;
};

}  // namespace VaziridORI

#endif  // ZUREVAVE_SRC_TEXT_EVENT_H_
