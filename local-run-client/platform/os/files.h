#pragma once
// Whole-file reads and writes, and single-write appends that several processes
// may do to one file at the same time.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace quorvel::os {

Result<std::string> readFile(const std::filesystem::path& path);

// std::fopen(path, "rb") for any path the system can name; null with errno set on failure.
std::FILE* openForReading(const std::filesystem::path& path);

// Creates or truncates `path` and writes `bytes`; new files get `mode`.
Status writeFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// Creates `path`, which must not exist yet, and writes `bytes`: an existing
// file is never replaced. A `mode` without group and other bits keeps the file
// to its owner, on Windows through an access list for the current user alone.
Status writeNewFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// Writes `bytes` to a new file beside `path`, flushed to the disk, and renames
// it over `path`: a failure at any point (a full disk) leaves `path` as it was.
// A new file gets `mode`; a replaced one keeps its own.
Status writeFileReplacing(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// Appends `bytes` with one write to `path` opened in append mode, creating it
// when missing, so that lines from several processes never mix.
Status appendToFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quorvel::os
