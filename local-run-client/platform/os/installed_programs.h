#pragma once
// The entry our Windows installer leaves in the user's list of installed
// programs ("Apps & features"): it names the version installed, while the
// updater later replaces the program behind its back.

#include <filesystem>
#include <string_view>

#include "utils/error.h"

namespace quorvel::os {

// The installer's entry, under HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall.
inline constexpr std::string_view kInstalledProgramEntry = "quorvel";

// Shows `version` in the entry `entry` when that entry is the installation in
// `programFolder`; an entry of another folder, or none, is left alone. Other
// systems keep no such list.
Status showInstalledVersion(std::string_view entry, const std::filesystem::path& programFolder,
                            std::string_view version);

}  // namespace quorvel::os
