#pragma once
// Reading a spoken score (0 to below 1000, with up to two decimals) from the
// text that follows a name: exactly as said, or not at all.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "names/score_words.h"

namespace quorvel::names {

// The numeral characters of `text`: numerals as they stand, digits as the
// numeral of the same value, and characters that sound like a numeral (是 as
// 十) in its place. Filler before the first numeral is skipped; after it, up
// to two pauses in a row (white space, 嗯, 呃) are bridged, after which only
// numerals as written go on; anything else ends the score. A decimal mark
// (点, 點, ".", "．") after a numeral and right before a digit is kept, as 点;
// a half (分半, 半) after a whole number is kept as 点五. A character that makes
// the number something else (千, 万, 负, 几 ...) is kept too, so that the score
// does not read. Sound-alikes at the end that break the number, and 是 or 吧
// after a number that reads without them, are talk and left out.
std::string filterAndCorrectScoreText(std::string_view text);

// The value of a well-formed numeral text without decimal mark: read by
// position (九五) or with units (九十五, 两百); nothing when it is no number
// (十十, 两十) or not below kScoreLimit.
std::optional<int> parseOralScore(std::string_view numerals);

// The score said in `context`, when it reads as 0 to below kScoreLimit: a
// whole number as parseOralScore reads it, optionally followed by one or two
// decimal digits.
std::optional<double> tryParseAsScoreStrict(std::string_view context);

// The score `text` opens with, after filler words (嗯, 呃, 那个 ...) and
// punctuation: nothing when its first other character is no numeral.
std::optional<double> tryParseOpeningScore(std::string_view text);

// The one of `words` that `text` opens with, after filler words and
// punctuation, unless a score follows it.
std::optional<std::string> openingWord(std::string_view text, std::span<const std::string> words);

// 嗯, 呃 and the like: sounds a speaker pauses with, never part of a name or a score.
bool isHesitation(char32_t c);

// 零 to 九, 十, 百, 两, and digits, full-width too: what a spoken score is
// written with.
bool isNumeralCharacter(char32_t c);

}  // namespace quorvel::names
