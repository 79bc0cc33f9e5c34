/*
 * Keeps a run's open questions under one mutex and gives each up to a single taker. ask() stamps
 * an id and appends; take() checks an answer and moves the question out, so of two answers racing
 * for one id the second finds nothing. After close(), take() refuses while ask() still appends,
 * and takeAll() then empties the list.
 */
#include "capture/run_questions.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace quorvel {
namespace {

// Ids are never reused, across runs too: an answer meant for an earlier run's
// question can never reach a question of this one.
std::atomic<std::uint64_t> nextQuestionId{1};

std::string_view kindName(QuestionKind kind) {
  switch (kind) {
    case QuestionKind::Nearest: return "nearest";
    case QuestionKind::Overwrite: return "overwrite";
    case QuestionKind::AboveFullMark: return "fullMark";
    default: return "choose";
  }
}

json::Value toJson(const QuestionChoice& c) { return {{"name", c.name}, {"label", c.label}, {"detail", c.detail}}; }

}  // namespace

json::Value toJson(const Question& q) {
  json::Value choices = json::Value::array();
  for (const QuestionChoice& c : q.choices) choices.push_back(toJson(c));
  return {{"id", q.id},     {"kind", kindName(q.kind)},      {"name", q.name}, {"value", q.value()},
          {"text", q.text}, {"choices", std::move(choices)}, {"skip", q.skip}};
}

std::string Question::value() const { return shownValue(typed); }

std::string shownValue(std::string_view typed) {
  // One leading apostrophe goes: "'缺考" reads 缺考, and "85" stays as it is.
  return std::string(typed.starts_with('\'') ? typed.substr(1) : typed);
}

// The counter's present value becomes this run's lower bound: if it stands at 8, an answer to id 7
// is told that the run has stopped.
RunQuestions::RunQuestions() : firstId_(nextQuestionId.load()) {}

void RunQuestions::ask(Question q) {
  std::lock_guard lock(mu_);
  q.id = nextQuestionId.fetch_add(1);
  open_.push_back(std::move(q));
}

Result<Question> RunQuestions::take(std::uint64_t id, int choice) {
  std::lock_guard lock(mu_);
  // The order of the checks picks the message: an id not given out yet, then a stopped run, then
  // an id of this run that has left the list.
  if (id >= nextQuestionId.load()) return fail("没有这个问题");
  if (closed_ || id < firstId_) return fail("这个问题已失效：录入已停止");
  const auto it = std::ranges::find(open_, id, &Question::id);
  if (it == open_.end()) return fail("这个问题已经回答过了");
  // Choices count from 1, so a choice equal to the size is valid: with two choices 0, 1 and 2 pass
  // and 3 is refused. The question is still in the list here and can be answered again.
  if (choice < 0 || static_cast<std::size_t>(choice) > it->choices.size()) {
    return failf("没有第 {} 个可选项", choice);
  }
  Question q = std::move(*it);
  open_.erase(it);
  return q;
}

std::optional<Question> RunQuestions::oldest() const {
  std::lock_guard lock(mu_);
  if (open_.empty()) return std::nullopt;
  return open_.front();
}

std::vector<Question> RunQuestions::all() const {
  std::lock_guard lock(mu_);
  return open_;
}

std::size_t RunQuestions::size() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

void RunQuestions::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
}

std::vector<Question> RunQuestions::takeAll() {
  std::lock_guard lock(mu_);
  return std::exchange(open_, {});
}

}  // namespace quorvel
