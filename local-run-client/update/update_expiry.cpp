/*
 * Reads and writes UTC times in one fixed shape and decides with them whether a manifest still
 * holds. checkNotExpired trims the text, lets parseUtcTime turn it into seconds and compares these
 * with the time it is given. A missing or unreadable expiry is refused just like one that has
 * passed.
 */
#include "update/update_expiry.h"

#include "utils/white_space.h"

namespace quorvel {
namespace {

// Digits at [from, from + n) of `text` as a number; none when any is not a digit.
std::optional<int> digitsAt(std::string_view text, std::size_t from, std::size_t n) {
  // Does not check the length: the caller must make sure that `text` reaches from + n, as
  // parseUtcTime does by comparing sizes first.
  int value = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<UtcTime> parseUtcTime(std::string_view text) {
  constexpr std::string_view kShape = "0000-00-00T00:00:00Z";
  if (text.size() != kShape.size()) return std::nullopt;
  // A '0' in the shape marks a place for a digit, which digitsAt checks later; every other
  // character must match exactly.
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] != '0' && text[i] != kShape[i]) return std::nullopt;
  }
  const auto year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
  const auto hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // ok() knows the month lengths and leap years: 2028-02-29 passes, 2027-02-29 does not. A leap
  // second, written as 60, is refused.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second);
}

std::string formatUtcDate(std::chrono::system_clock::time_point t) {
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

std::string formatUtcTime(UtcTime t) {
  // floor rounds towards the past, so the rest is never negative: one second before 1970 is
  // 1969-12-31 and 23:59:59.
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::hh_mm_ss time{t - day};
  return fmt::format("{}T{:02}:{:02}:{:02}Z", formatUtcDate(t), time.hours().count(), time.minutes().count(),
                     time.seconds().count());
}

Status checkNotExpired(std::string_view expires, std::chrono::system_clock::time_point now) {
  if (isBlank(expires)) return failf("{}（清单没有注明有效期）", kExpired);
  const auto until = parseUtcTime(trimWhiteSpace(expires));
  if (!until) return failf("{}（清单的有效期无法识别）", kExpired);
  // The second named as the expiry is already too late.
  if (now < *until) return {};
  return failf("{}（有效期到 {}，本机日期 {}；如果电脑的日期不对，请先改正再检查更新）", kExpired,
               formatUtcDate(*until), formatUtcDate(now));
}

}  // namespace quorvel
