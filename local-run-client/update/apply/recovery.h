#pragma once
// What a start of the program does about an update whose updater did not
// finish. The updater holds the update lock while it works and keeps the plan
// until the new version runs or the old one is back, so a plan found while
// nobody holds the lock belongs to an updater that was stopped half-way.

#include <filesystem>

namespace quorvel::updateapply {

enum class EarlierUpdate {
  Settled,    // no unfinished update is left; leftovers may go
  LeftAlone,  // an updater is at work, or files could not be put back: touch nothing
};

// Puts an interrupted update of `appDir` back to the old version, whole:
// replaced files get their backups back, files the update created go, and
// then the plan goes. A plan for another installation is left for that one.
EarlierUpdate settleEarlierUpdate(const std::filesystem::path& appDir);

}  // namespace quorvel::updateapply
