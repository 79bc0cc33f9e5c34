#pragma once
// The spoken read-back: the text goes to the system's speech synthesiser
// (espeak-ng rendered into the sound output on Linux, the system's voice on
// Windows). A new text cuts off the one still being said.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "feedback/sound_output.h"
#include "utils/error.h"

namespace quorvel {

// How long after its last sample the program's own speech may still reach
// the microphone: the room's echo, and the way back through a phone.
inline constexpr std::chrono::milliseconds kEchoTail{400};

class Voice {
 public:
  virtual ~Voice() = default;
  // Starts saying `text`, cutting off what is still said; returns at once.
  virtual void say(std::string text) = 0;
  // Stops what is being said.
  virtual void stop() = 0;
  // True while something is being said, and for kEchoTail after.
  virtual bool speaking() const = 0;
};

// Told once, on the voice's own thread, that the voice broke down and says
// nothing more.
using VoiceFailed = std::function<void(const Error&)>;

// The system's voice for Mandarin, speaking through `output` where the
// system needs one; fails when there is none.
Result<std::unique_ptr<Voice>> openSystemVoice(SoundOutput& output, VoiceFailed onFailed = {});

// What is said back: "张三，九十五"; in symbol mode (no value) the name alone.
// Here and below a name or value longer than any real one is said only in part.
std::string readBackText(std::string_view name, std::string_view value);
// What is said when a write was taken back: "已撤销，张三".
std::string undoText(std::string_view name);
// What is said when a question about `name` waits: "张三，请选择".
std::string questionText(std::string_view name);
// A score as it is read aloud: "95" as 九十五, "92.5" as 九十二点五; other text as it stands.
std::string spokenNumber(std::string_view value);

}  // namespace quorvel
