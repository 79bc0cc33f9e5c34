/*
 * Accepts an utterance as a command only when the whole of it matches once white space and
 * punctuation are stripped. The stripped text is compared with the fixed words first, then read as
 * a single numeral with an optional ordinal frame. Anything left over gives no command.
 */
#include "capture/voice_command.h"

#include <array>
#include <string>
#include <utility>

#include "utils/utf8.h"
#include "utils/white_space.h"

namespace quorvel {
namespace {

// What the recogniser puts between and around words: never part of a command.
bool isPunctuation(char32_t c) {
  // The ASCII ranges step around digits and letters, so "3" survives the stripping.
  if (c < 0x80) return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || c >= 0x7B;
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) ||
         (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65) || c == 0x2026 || c == 0x2014 ||
         (c >= 0x2018 && c <= 0x201F);
}

std::u32string wordsOnly(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = utf8::next(text, pos);
    if (!isWhiteSpace(c) && !isPunctuation(c)) out += c;
  }
  return out;
}

// 一 to 九 and 1 to 9 (full-width too); 0 for anything else. 两 stands for 二 as said.
int digitOf(char32_t c) {
  static constexpr std::u32string_view kNumerals = U"一二三四五六七八九";
  // The position in the list gives the number: 三 is found at index 2 and yields 3.
  if (const auto at = kNumerals.find(c); at != std::u32string_view::npos) return static_cast<int>(at) + 1;
  if (c == U'两') return 2;
  if (c >= U'1' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'１' && c <= U'９') return static_cast<int>(c - U'０');
  return 0;
}

}  // namespace

std::optional<VoiceCommand> voiceCommand(std::string_view text) {
  using Kind = VoiceCommand::Kind;
  const std::u32string w = wordsOnly(text);
  static const std::array<std::pair<std::u32string_view, Kind>, 4> kWords = {{
      {U"撤销", Kind::Undo},
      {U"撤回", Kind::Undo},
      {U"改", Kind::Replace},
      {U"跳过", Kind::Skip},
  }};
  for (const auto& [word, kind] : kWords) {
    if (w == word) return VoiceCommand{kind};
  }
  // 二, 第二, 第二个
  std::u32string_view rest(w);
  const bool ordinal = rest.starts_with(U"第");
  if (ordinal) rest.remove_prefix(1);
  // 个 is dropped only after 第: "第二个" shrinks to 二, while "一个" keeps two characters and fails the
  // length check.
  if (ordinal && rest.ends_with(U"个")) rest.remove_suffix(1);
  // The text is UTF-32, so the size counts code points. This also turns away an empty rest before
  // front() reads it.
  if (rest.size() != 1) return std::nullopt;
  const int n = digitOf(rest.front());
  if (n == 0) return std::nullopt;
  return VoiceCommand{Kind::Choice, n};
}

}  // namespace quorvel
