#pragma once
// Where the page of the running copy is, for a second start in browser mode to
// tell: noted in a file only this user may read, as the address carries the
// page's access token.

#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace quorvel {

// Notes `url` as the running page's address, replacing an earlier note.
Status notePageAddress(std::string_view url);
// Removes the note; a copy that ended without it leaves a stale one behind,
// which the next copy replaces or removes.
void forgetPageAddress();
// The noted address; none when there is none or it is not one of ours.
std::optional<std::string> notedPageAddress();

}  // namespace quorvel
