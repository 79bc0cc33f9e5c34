/*
 * Ignores its arguments and reports success, so callers need no platform check.
 */
#include "platform/os/installed_programs.h"

namespace quorvel::os {

Status showInstalledVersion(std::string_view, const std::filesystem::path&, std::string_view) { return {}; }

}  // namespace quorvel::os
