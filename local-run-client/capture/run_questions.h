#pragma once
// The questions a run waits on: which row a heard name means, whether a value
// may replace what its cell holds. They live in the program, not in a page,
// so that a reload, a second page or no page at all changes nothing: every
// page shows the same list, and each question is answered once, by a click
// or by voice, whichever comes first.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"
#include "utils/json.h"

namespace quorvel {

enum class QuestionKind {
  Choose,         // several rows could be meant: the teacher picks one
  Nearest,        // the name was not heard clearly: the nearest students are offered
  Overwrite,      // the cell holds another value or a formula: replace it?
  AboveFullMark,  // the score is above the run's full mark: write it anyway, or raise the full mark?
};

// One answer the teacher can give, and where it writes.
struct QuestionChoice {
  std::string name{};    // the student, or "改写"
  std::string label{};   // "第 5 行"
  std::string detail{};  // what tells rows apart: "2023001 · B5 空"
  std::int64_t row = 0;
};

struct Question {
  std::uint64_t id = 0;  // unique for the program's life
  QuestionKind kind = QuestionKind::Choose;
  std::string name{};  // the name heard
  std::string text{};  // the question as the page shows it
  std::vector<QuestionChoice> choices{};
  std::string skip{};  // the skip button: "跳过（不写入）", "跳过（保留 85）"
  // Overwrite: the cell and what it holds, for the log lines of the answer.
  std::string cell{};
  std::string held{};  // "85", "公式（显示 3）"
  // What is written, as typed into the cell ("'缺考" keeps a word as text).
  std::string typed{};
  // `typed` as the teacher reads it: without the apostrophe that keeps a text.
  std::string value() const;
  // The score said: still to check against the full mark (Choose, Nearest),
  // or above it (AboveFullMark).
  std::optional<double> score{};
};
json::Value toJson(const Question& q);

// A value as the teacher reads it: a text typed behind an apostrophe without it.
std::string shownValue(std::string_view typed);

// The open questions of one run, oldest first. Safe to use from several
// threads; taking a question out is what answers it, so only one answer wins.
class RunQuestions {
 public:
  RunQuestions();

  // Adds `q` with a new id.
  void ask(Question q);
  // Takes question `id` out to answer it with `choice` (1 to n, 0 skips):
  // refused, leaving the list as it is, when it was answered already,
  // belongs to a run that stopped, or has no such choice.
  Result<Question> take(std::uint64_t id, int choice);
  // The id of the oldest open question, which a spoken answer goes to.
  std::optional<Question> oldest() const;
  std::vector<Question> all() const;
  std::size_t size() const;
  // From the run's stop on, answers are refused; questions may still be
  // asked by what the stop writes, and are taken with takeAll.
  void close();
  // Every open question, oldest first, and none left.
  std::vector<Question> takeAll();

 private:
  mutable std::mutex mu_;  // guards open_ and closed_
  std::vector<Question> open_;
  bool closed_ = false;
  std::uint64_t firstId_;  // ids below it belong to earlier runs
};

}  // namespace quorvel
