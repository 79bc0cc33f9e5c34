#pragma once
// The file operations an update needs beyond plain reads and writes.

#include <filesystem>

#include "utils/error.h"

namespace quorvel::os {

// Renames `from` to `to`, replacing a file already at `to`.
Status renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Opens the file for reading and writing and closes it again. Fails while the
// system holds it locked, as it does for a running program.
Status openForReadWrite(const std::filesystem::path& path);

// Lets the owner write the file, so that a read-only mark does not stop its replacement.
void clearReadOnly(const std::filesystem::path& path);

}  // namespace quorvel::os
