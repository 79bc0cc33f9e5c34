#pragma once
// Attaching to the running spreadsheet program, telling a lost connection
// from other failures, and the ownership helpers for objects and variants.
// Everything here runs on the spreadsheet worker thread.

#include "platform/automation/automation.h"
#include "utils/error.h"

namespace quorvel {

// The application object of the running program the teacher works in: the
// first program of `automation` that runs with a window and a workbook; else
// the program of a registered workbook that has both. The failure names what
// was found and why it was of no use.
Result<automation::DispatchPtr> AttachToRunningInstance(automation::Automation& automation);

// The application's `Visible`; true when it cannot be read or is not a truth value.
bool isAppVisible(automation::Dispatch& app);
// Whether the application has a workbook open; true when that cannot be read.
bool hasOpenWorkbook(automation::Dispatch& app);

// True when `err` (or an error it wraps) means the spreadsheet program has gone:
// it cut its objects off, or its process ended.
bool isCOMDisconnected(const Error* err);

// The object inside `v`, which is left empty; null when `v` holds none (then
// `v` is cleared as well).
automation::DispatchPtr takeDispatch(automation::Variant* v);

void safeRelease(automation::DispatchPtr& object);
void safeClear(automation::Variant* v);

}  // namespace quorvel
