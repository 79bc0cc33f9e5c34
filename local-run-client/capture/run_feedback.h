#pragma once
// What the teacher hears of a run: a cue (and, when wanted, a spoken
// read-back) after each write, question and failure. The product's is a sound
// output; tests record the calls. Every call returns at once: the task's
// threads never wait for a sound.

#include <string_view>

namespace quorvel {

class RunFeedback {
 public:
  virtual ~RunFeedback() = default;

  // `value` went into `name`'s cell; in symbol mode only the name is said.
  virtual void written(std::string_view name, std::string_view value) = 0;
  // The last write to `name`'s cell was taken back.
  virtual void undone(std::string_view name) = 0;
  // A question about `name` waits for the teacher (chooser or overwrite).
  virtual void waiting(std::string_view name) = 0;
  // Something meant for the sheet did not get there.
  virtual void failed() = 0;
  // A new utterance of the teacher: what is still being said back stops.
  virtual void interrupt() = 0;
  // True while the program's own speech may reach the microphone.
  virtual bool audible() const = 0;
};

}  // namespace quorvel
