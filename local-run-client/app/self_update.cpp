// App's self-update: the check, download and hand-off live in update/ (the
// Updater); App gives it the program folder, whether a run is on (installing
// waits for its end) and the way to quit.
#include "app/app.h"

namespace quorvel {

Result<UpdateInfo> App::CheckUpdate() { return updater.CheckUpdate(); }

Status App::StartUpdate() { return updater.StartUpdate(); }

Status App::ApplyUpdateAndRestart() { return updater.ApplyUpdateAndRestart(); }

}  // namespace quorvel
