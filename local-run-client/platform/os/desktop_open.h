#pragma once
// Handing a file or a folder to the desktop, which opens it with what the user
// chose for it: a folder in the file manager, a page in the browser.

#include <chrono>
#include <filesystem>

#include "utils/error.h"

namespace quorvel::os {

// Returns once the opener has been started: the program it opens may run long
// after us, and it gets none of our sockets or files. Fails when no opener
// could be started, or when one that ends within `verdictWithin` says it
// found nothing to open the path with (where the opener runs apart from us
// and only its end tells: xdg-open).
Status openWithDesktop(const std::filesystem::path& path,
                       std::chrono::milliseconds verdictWithin = std::chrono::milliseconds(0));

}  // namespace quorvel::os
