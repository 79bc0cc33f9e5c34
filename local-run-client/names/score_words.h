#pragma once
// The bounds of a spoken score and the words said in place of one: the
// settings and a capture run use them, the name engine reads them. Here, with
// the engine, since that is the lowest folder that knows them.

#include <string_view>

namespace quorvel::names {

// Scores read are below this; whether one is above the teacher's full mark is
// the run's question.
inline constexpr int kScoreLimit = 1000;
// The highest full mark a run may have.
inline constexpr int kMaxFullMark = kScoreLimit - 1;

// What a teacher says instead of a score: the full mark, and by default the
// words for a student without one. The run decides what each writes.
inline constexpr std::string_view kFullMarkWord = "满分";
inline constexpr std::string_view kDefaultAbsenceWords[] = {"缺考", "缺席", "请假", "免考"};

}  // namespace quorvel::names
