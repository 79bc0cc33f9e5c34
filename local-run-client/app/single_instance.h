#pragma once
// One copy of the program at a time. The first copy holds a listener on a
// loopback port for its whole life; a later copy that finds the port taken
// connects, writes the wake-up line and leaves, and the first copy brings its
// window to the front.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "utils/error.h"

namespace quorvel {

inline constexpr std::uint16_t kSingleInstancePort = 21152;
inline constexpr std::string_view kWakeUpLine = "WAKE_UP\n";
// Code of the error that means "another copy runs and was woken".
inline constexpr std::int32_t kAlreadyRunning = 0x51A;

class SingleInstanceListener {
 public:
  virtual ~SingleInstanceListener() = default;
  // Accepts connections one after another, calling `onWakeUp` for each
  // (without reading it), until close(). Runs on a thread of its own.
  virtual void startWakeUpTask(std::function<void()> onWakeUp) = 0;
  virtual void close() = 0;
};

// Takes the endpoint 127.0.0.1:`port`, in up to ten attempts half a second
// apart. When a running copy answers, the error is "程序已在运行" with the
// code kAlreadyRunning; when nobody answers, "无法监听 …（…）".
Result<std::unique_ptr<SingleInstanceListener>> acquireSingleInstance(std::uint16_t port = kSingleInstancePort);

}  // namespace quorvel
