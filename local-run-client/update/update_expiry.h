#pragma once
// How long a signed manifest holds. A manifest names the one newest version
// and an expiry inside its signed bytes, so a mirror that keeps serving an old
// one (to hide a newer release, or to choose among releases) is found out once
// it expires; the maintainers re-sign the manifest before that.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace quorvel {

// The first words of every refusal of a manifest that may no longer be current.
inline constexpr std::string_view kExpired = "更新信息已过期";

// How long a manifest holds when the maintainers do not say otherwise, and the
// longest they may say.
inline constexpr int kDefaultExpiryDays = 28;
inline constexpr int kMaxExpiryDays = 366;

using UtcTime = std::chrono::sys_seconds;

// "2027-01-15T04:30:00Z" exactly; none for anything else.
std::optional<UtcTime> parseUtcTime(std::string_view text);
std::string formatUtcTime(UtcTime t);
// The UTC day of `t`: "2027-01-15".
std::string formatUtcDate(std::chrono::system_clock::time_point t);

// Refuses, with kExpired first, a manifest whose `expires` has passed at `now`,
// or that names none (it could be replayed for ever). `now` is this computer's
// clock: one that is ahead refuses a current manifest (the message asks the
// teacher to check the date), one that is behind takes an expired one for
// current for as long as it is behind.
Status checkNotExpired(std::string_view expires, std::chrono::system_clock::time_point now);

}  // namespace quorvel
