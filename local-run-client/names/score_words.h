#pragma once
// The bounds of a spoken score and the words said in place of one: the
// settings and a capture run use them, the name engine reads them. Here, with
// the engine, since that is the lowest folder that knows them.

#include <cstdint>
#include <string_view>

namespace quorvel::names {

// Scores read are below this; whether one is above the teacher's full mark is
// the run's question.
inline constexpr int kScoreLimit = 1000;
// The highest full mark a run may have.
inline constexpr int kMaxFullMark = kScoreLimit - 1;
// Whether a run may have `fullMark` (a whole number, as the settings keep it).
inline constexpr bool fullMarkInBounds(std::int64_t fullMark) { return fullMark >= 1 && fullMark <= kMaxFullMark; }

// What a teacher says instead of a score: the full mark, and by default the
// words for a student without one. The run decides what each writes.
inline constexpr std::string_view kFullMarkWord = "满分";
inline constexpr std::string_view kDefaultAbsenceWords[] = {"缺考", "缺席", "请假", "免考"};

}  // namespace quorvel::names
