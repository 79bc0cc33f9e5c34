/*
 * Runs voiceCommand over a table of utterances, pairing accepted forms with near misses that must
 * give no command.
 */
#include "capture/voice_command.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using Kind = VoiceCommand::Kind;

TEST(VoiceCommand, OnlyAWholeUtteranceThatIsACommandCounts) {
  // Equality covers the kind and the number, so "第９个" has to yield 9 and not just a Choice. "第个"
  // is empty once both ends are stripped, which must be rejected before its first character is
  // read.
  const struct {
    std::string_view text;
    std::optional<VoiceCommand> command;
  } cases[] = {
      {"撤销", VoiceCommand{Kind::Undo}},
      {"撤回。", VoiceCommand{Kind::Undo}},
      {" 撤 销！", VoiceCommand{Kind::Undo}},
      {"一", VoiceCommand{Kind::Choice, 1}},
      {"第二个", VoiceCommand{Kind::Choice, 2}},
      {"第二", VoiceCommand{Kind::Choice, 2}},
      {"两", VoiceCommand{Kind::Choice, 2}},
      {"3", VoiceCommand{Kind::Choice, 3}},
      {"第９个", VoiceCommand{Kind::Choice, 9}},
      {"改。", VoiceCommand{Kind::Replace}},
      {"跳过", VoiceCommand{Kind::Skip}},
      // Scores, names and longer sentences are speech, never a command.
      {"九十", std::nullopt},
      {"十", std::nullopt},
      {"零", std::nullopt},
      {"一百", std::nullopt},
      {"12", std::nullopt},
      {"第十个", std::nullopt},
      {"一个", std::nullopt},
      {"张三撤销", std::nullopt},
      {"撤销张三", std::nullopt},
      {"改成九十", std::nullopt},
      {"第个", std::nullopt},
      {"", std::nullopt},
      {"。", std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the utterance in a failure, since the rows share one expectation.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(voiceCommand(c.text), c.command);
  }
}

}  // namespace
}  // namespace quorvel
