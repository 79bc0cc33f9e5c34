#pragma once
// How the browser mode hands its address to a browser without showing it to
// other users: the address carries the access token, and a command line (of
// xdg-open, of the browser) is readable by anyone on the machine through ps.
// So the address goes into a small page that only this user may read, and the
// browser is given that page's file name instead.

#include <filesystem>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace quorvel::shell {

// A folder only this user may enter. On Linux $XDG_RUNTIME_DIR when it is a
// folder of ours closed to others, else "quorvel-<uid>" under the temporary
// folder (made 0700, or set so when it is ours; refused when someone else owns
// it). On Windows quorvel/run in the user's local data folder, which the
// system keeps closed to other (non-administrator) users.
Result<std::filesystem::path> privateRuntimeFolder();

// The page itself: it sends the browser on to `url` at once.
std::string redirectPageText(std::string_view url);

// Writes (replacing) `folder`/`name`, readable by this user only, a page that
// sends the browser on to `url`.
Result<std::filesystem::path> writeRedirectPage(const std::filesystem::path& folder, std::string_view name,
                                                std::string_view url);

}  // namespace quorvel::shell
