#pragma once
// Events from the back end to the page: a name and one JSON payload. The
// desktop shell delivers them; tests record them.

#include <string_view>

#include "utils/json.h"

namespace quorvel {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // May be called from any thread.
  virtual void emit(std::string_view name, const json::Value& payload) = 0;
};

}  // namespace quorvel
