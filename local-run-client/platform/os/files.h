#pragma once
// Whole-file reads and writes, and single-write appends that several processes
// may do to one file at the same time.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace quorvel::os {

// The whole of a regular file of at most `maxBytes` bytes: a FIFO, a device
// or a larger file is refused without reading it.
Result<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes);

// std::fopen(path, "rb") for any path the system can name; null with errno set on failure.
std::FILE* openForReading(const std::filesystem::path& path);

// Creates `path`, which must not exist yet, and writes `bytes`: an existing
// file is never replaced. A `mode` without group and other bits keeps the file
// to its owner, on Windows through an access list for the current user alone.
Status writeNewFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// Writes `bytes` to a new file beside `path`, flushed to the disk, and renames
// it over `path`: a failure at any point (a full disk) leaves `path` as it was.
// A new file gets `mode`; a replaced one keeps its own. A `path` that is a
// symbolic link (on Windows any reparse point) or a special file is refused.
Status writeFileReplacing(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// Appends `bytes` with one write to `path` opened in append mode, creating it
// when missing, so that lines from several processes never mix. A link or a
// special file is refused, as by OutputFile.
Status appendToFile(const std::filesystem::path& path, std::string_view bytes);

// What lies at `path`, a link not followed.
enum class EntryKind { Missing, File, Folder, Link, Special };
EntryKind entryKind(const std::filesystem::path& path);

// Fails when `base` or any existing element of `path` below it is a symbolic
// link (on Windows a reparse point), or `path` is neither a regular file nor a
// folder: what is written there would land elsewhere. Missing elements pass.
Status refuseLinks(const std::filesystem::path& base, const std::filesystem::path& path);

// The error of a write refused because `path` is a link or a special file.
Error linkRefused(const std::filesystem::path& path);

}  // namespace quorvel::os
