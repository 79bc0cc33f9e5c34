#pragma once
// An utterance that is nothing but a command: taking back the last write, or
// answering the question on the screen. Anything more is not a command, so a
// score ("九十") or a name is never taken for one.

#include <optional>
#include <string_view>

namespace quorvel {

struct VoiceCommand {
  enum class Kind {
    Undo,     // 撤销, 撤回
    Choice,   // 一 / 第一个 ... 九 / 第九个: the row in the chooser
    Replace,  // 改: replace the value in the cell
    Skip,     // 跳过
  };
  Kind kind;
  int choice = 0;  // 1 to 9, for Choice

  bool operator==(const VoiceCommand&) const = default;
};

// The command `text` is, ignoring white space and punctuation around and
// between its words; nothing when it is anything else.
std::optional<VoiceCommand> voiceCommand(std::string_view text);

}  // namespace quorvel
