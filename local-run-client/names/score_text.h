#pragma once
// Reading a spoken score (1 to 150, with up to two decimals) from the text
// that follows a name.

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::names {

// The numeral characters of `text`: numerals as they stand, digits as the
// numeral of the same value, and characters that sound like a numeral (是 as
// 十) in its place. Filler before the first numeral is skipped; after it, up
// to two pauses in a row (white space, 嗯, 呃) are bridged, after which only
// numerals as written go on; anything else ends the score. A decimal mark
// (点, 點, ".", "．") after a numeral and right before a digit is kept, as 点.
std::string filterAndCorrectScoreText(std::string_view text);

// The value of a numeral text without decimal mark, read by position (九五) or
// with units (九十五); 0 when it cannot be read or exceeds 150.
int parseOralScore(std::string_view numerals);

// The score said in `context`, when it reads as 1 to 150: a whole number as
// parseOralScore reads it, optionally followed by one or two decimal digits.
std::optional<double> tryParseAsScoreStrict(std::string_view context);

// The score `text` opens with, after filler words (嗯, 呃, 那个 ...) and
// punctuation: nothing when its first other character is no numeral.
std::optional<double> tryParseOpeningScore(std::string_view text);

// 零 to 九, 十, 百, 两, and digits, full-width too: what a spoken score is
// written with.
bool isNumeralCharacter(char32_t c);

}  // namespace quorvel::names
