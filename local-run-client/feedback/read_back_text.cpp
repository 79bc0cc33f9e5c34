#include <array>
#include <charconv>

#include "feedback/voice.h"
#include "utils/utf8.h"

namespace quorvel {
namespace {

constexpr std::array<std::string_view, 10> kDigits = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

// What is said of a name or a value, in characters: longer than any name or
// mark, and a text without end would keep the voice and its memory busy.
constexpr std::size_t kMaxSpokenPart = 24;

// `text` up to kMaxSpokenPart characters.
std::string_view spokenPart(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t count = 0; end < text.size() && count < kMaxSpokenPart; ++count) utf8::next(text, end);
  return text.substr(0, end);
}

bool allDigits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// Below 100 as said after a hundred or alone ("十五" alone, "一十五" after 百).
std::string tens(int n, bool afterHundred) {
  std::string out;
  if (n >= 10) {
    if (n >= 20 || afterHundred) out += kDigits[n / 10];
    out += "十";
    if (n % 10 != 0) out += kDigits[n % 10];
  } else {
    if (afterHundred) out += "零";
    out += kDigits[n];
  }
  return out;
}

}  // namespace

std::string spokenNumber(std::string_view value) {
  const std::size_t point = value.find('.');
  const std::string_view whole = value.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : value.substr(point + 1);
  if (!allDigits(whole) || whole.size() > 3 || (point != std::string_view::npos && !allDigits(fraction))) {
    return std::string(value);
  }
  int n = 0;
  std::from_chars(whole.data(), whole.data() + whole.size(), n);
  std::string out;
  if (n >= 100) {
    out = std::string(kDigits[n / 100]) + "百";
    if (n % 100 != 0) out += tens(n % 100, true);
  } else {
    out = tens(n, false);
  }
  if (!fraction.empty()) {
    out += "点";
    for (const char d : fraction) out += kDigits[d - '0'];
  }
  return out;
}

std::string readBackText(std::string_view name, std::string_view value) {
  std::string out(spokenPart(name));
  if (!value.empty()) out += "，" + spokenNumber(spokenPart(value));
  return out;
}

std::string undoText(std::string_view name) { return "已撤销，" + std::string(spokenPart(name)); }

std::string questionText(std::string_view name) { return std::string(spokenPart(name)) + "，请选择"; }

}  // namespace quorvel
