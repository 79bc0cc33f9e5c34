// The run's state as every page sees it, and the answers to its questions.
#include "app/app.h"

#include <limits>

namespace quorvel {

json::Value App::GetRunState() {
  std::lock_guard lock(stateMu);
  return runState();
}

json::Value App::runState() const {
  json::Value state = {{"version", stateVersion}, {"questions", json::Value::array()}};
  const std::shared_ptr<CaptureTask> task = captureTask.load();
  const std::shared_ptr<CaptureTask> undoable = lastRun.load();
  const std::shared_ptr<const RunColumns> run = runColumns.load();
  state["capturing"] = task != nullptr;
  state["canUndo"] = undoable != nullptr && undoable->canUndo();
  const SoundsMissing missing = sounds.missing();
  state["soundsOff"] = {{"cues", missing.cues}, {"readBack", missing.readBack}};
  if (!task) return state;
  if (run) state["mode"] = nameOf(run->entryMode);
  state["target"] = task->writesTo();
  state["progress"] = toJson(task->progress());
  for (const Question& q : task->questions()) state["questions"].push_back(toJson(q));
  return state;
}

void App::publishRunState() {
  json::Value state;
  {
    std::lock_guard lock(stateMu);
    ++stateVersion;
    state = runState();
  }
  // Sent outside the lock: a page may get two states out of order, and keeps the newer.
  emitEvent(kEventRunState, state);
}

Status App::AnswerQuestion(std::int64_t id, std::int64_t choice) {
  const std::shared_ptr<CaptureTask> task = captureTask.load();
  if (!task || id < 1) return fail("这个问题已失效：录入已停止");
  if (choice < 0 || choice > std::numeric_limits<int>::max()) return failf("没有第 {} 个可选项", choice);
  return task->answer(static_cast<std::uint64_t>(id), static_cast<int>(choice));
}

}  // namespace quorvel
