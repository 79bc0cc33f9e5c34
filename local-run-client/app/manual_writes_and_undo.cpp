// What reaches a run's writes other than speech: a write by row or by name
// (tools and tests), the undo of the last write, and the journal's folder.
#include <fmt/format.h>

#include "app/app.h"
#include "utils/utf8.h"
#include "utils/white_space.h"

namespace quorvel {
namespace {

std::string joinLabels(const std::vector<names::RosterEntry>& entries) {
  std::string out;
  for (const names::RosterEntry& e : entries) {
    if (!out.empty()) out += "、";
    out += e.Label;
  }
  return out;
}

}  // namespace

Status App::WriteExcelCellAt(std::int64_t row, std::string value) {
  const std::shared_ptr<CaptureTask> task = captureTask.load();
  if (!task) return fail("录音任务未启动");
  if (!task->rosterByRow().contains(row)) return failf("行号 {} 不在本次名单中", row);
  return pushExcelWrite(*task, row, std::move(value));
}

Status App::WriteExcelCell(std::string_view name, std::string value) {
  const std::shared_ptr<CaptureTask> task = captureTask.load();
  if (!task) return fail("录音任务未启动");
  const auto found = task->rowsByName().find(cleanName(name));
  if (found == task->rowsByName().end()) return failf("名单里没有「{}」", name);
  const std::vector<names::RosterEntry>& entries = found->second;
  if (entries.size() > 1) {
    return failf("名单里有 {} 个「{}」（{}），请指定行号后再写入", entries.size(), name, joinLabels(entries));
  }
  return pushExcelWrite(*task, entries.front().Row, std::move(value));
}

Result<JournalEntry> App::UndoLastWrite() {
  const std::shared_ptr<CaptureTask> task = lastRun.load();
  if (!task) return fail("录音任务未启动");
  return task->undoLastWrite();
}

Status App::OpenJournalFolder() {
  if (!deps.journalDir || !deps.openFolder) return fail("没有录入记录文件夹");
  const std::filesystem::path dir = deps.journalDir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(systemError("无法创建录入记录文件夹", utf8::text(dir), ec));
  // The page shows this: the teacher can still reach the folder by hand.
  if (Status opened = deps.openFolder(dir); !opened) {
    return std::unexpected(Error::withCause(
        fmt::format("无法打开录入记录文件夹：{}。文件夹在：{}", opened.error(), utf8::text(dir)), opened.error()));
  }
  return {};
}

}  // namespace quorvel
