#pragma once
// The events the page listens for, and the one form of a log line.

#include <array>
#include <string>
#include <string_view>

#include "utils/event_sink.h"
#include "utils/json.h"

namespace quorvel {

// Event names, as the page listens for them.
inline constexpr std::string_view kEventLog = "log-event";
inline constexpr std::string_view kEventWhitelist = "whitelist";
inline constexpr std::string_view kEventAsrResult = "asr_result_received";
// One value landed in its cell / one write was taken back: the journal entry.
inline constexpr std::string_view kEventCellWritten = "cell_written";
inline constexpr std::string_view kEventWriteUndone = "write_undone";
// The run's workbook was closed or its sheet removed: the program stops the run.
inline constexpr std::string_view kEventSheetGone = "sheet_gone";
// What every page shows of the run, whole, with its version: sent at each change.
inline constexpr std::string_view kEventRunState = "run_state";
inline constexpr std::string_view kEventUpdateProgress = "update_progress";
inline constexpr std::string_view kEventUpdateFinished = "update_finished";
// Every event above; the page's list of what it listens for is checked against it.
inline constexpr std::array kPageEvents = {kEventLog,         kEventWhitelist,      kEventAsrResult,
                                           kEventCellWritten, kEventWriteUndone,    kEventSheetGone,
                                           kEventRunState,    kEventUpdateProgress, kEventUpdateFinished};

// A line for the page's log panel; every log event has this one form.
// `level` is "info", "success", "warn", "error" or "system".
inline void emitLog(EventSink& sink, std::string_view message, std::string_view level) {
  json::Value payload = json::Value::object();
  payload["message"] = std::string(message);
  payload["level"] = std::string(level);
  sink.emit(kEventLog, payload);
}

}  // namespace quorvel
