#pragma once
// The one table of what the page can call and what it hears.

#include <string_view>
#include <vector>

#include "app.h"
#include "platform/shell/shell.h"

namespace quorvel {

// Event names, as the page listens for them.
inline constexpr std::string_view kEventLog = "log-event";
inline constexpr std::string_view kEventWhitelist = "whitelist";
inline constexpr std::string_view kEventAsrResult = "asr_result_received";
inline constexpr std::string_view kEventUpdateProgress = "update_progress";
inline constexpr std::string_view kEventUpdateFinished = "update_finished";

// The operations of `app` bound under their names.
std::vector<shell::Binding> bindApp(App& app);

}  // namespace quorvel
