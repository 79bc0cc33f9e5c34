#pragma once
// Files named by the update server: where they go, how large they are, and
// whether their content is the one announced.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace quorvel {

// The path of the server's file `name` inside `baseDir`. Both "/" and "\"
// separate; the name is cleaned lexically, and a name that is empty, absolute
// or holds ".." anywhere is refused, so no name can leave `baseDir`.
Result<std::filesystem::path> safeTargetPath(const std::filesystem::path& baseDir, std::string_view name);

// Files that belong to one installation, never to a release: the user's
// settings, the update log, the phone certificate and key, update leftovers.
// Letter case, "\\" and the trailing dots and spaces Windows drops do not hide them.
bool isInstallationState(std::string_view name);

// A name Windows reads as something other than the file it names, whatever
// system checks it: a path element that is a device ("con", "COM1.txt", any
// case, trailing dots and spaces dropped) or looks like another file's 8.3
// short name (a "~" followed by a digit, as in "CONFIG~1.JSO").
bool isWindowsAlias(std::string_view name);

// The file's SHA-256 as 64 lower-case hex digits; errors read "校验失败: ...".
Result<std::string> fileSHA256(const std::filesystem::path& path);

// Streams the file through SHA-256 and compares with `expectedHex` (trimmed,
// any letter case).
Status verifyFileSHA256(const std::filesystem::path& path, std::string_view expectedHex);

Result<std::int64_t> fileSizeOf(const std::filesystem::path& path);

// `text` in double quotes with escapes, for names in messages.
std::string quoted(std::string_view text);

// `s` with ASCII capitals made small: names and hashes compare so.
std::string lowerAscii(std::string_view s);
// Whether `a` and `b` are the same but for ASCII case.
bool equalIgnoringCase(std::string_view a, std::string_view b);

}  // namespace quorvel
