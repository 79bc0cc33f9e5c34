/*
 * Walks a path from a base folder down and stops with an error at the first link, special file or
 * regular file standing where a folder is needed.
 */
#include "platform/os/files.h"

#include "utils/utf8.h"

namespace quorvel::os {

Error linkRefused(const std::filesystem::path& path) {
  return Error(fmt::format("{} 是符号链接或特殊文件，拒绝使用", utf8::text(path)));
}

Status refuseLinks(const std::filesystem::path& base, const std::filesystem::path& path) {
  std::filesystem::path at = base;
  const auto check = [&](bool last) -> Status {
    const EntryKind kind = entryKind(at);
    if (kind == EntryKind::Link || kind == EntryKind::Special || (kind == EntryKind::File && !last)) {
      return std::unexpected(linkRefused(at));
    }
    return {};
  };
  // Compares the text alone: `a/b` against the base `a/c` gives `../b`, so it lies outside.
  const std::filesystem::path below = path.lexically_relative(base);
  if (below.empty() || *below.begin() == "..") return failf("{} 不在 {} 之内", utf8::text(path), utf8::text(base));
  if (auto st = check(below == "."); !st) return st;
  if (below == ".") return {};
  // For `models/new/m.bin` this is 3, and only m.bin, where it reaches 0, may be a regular file.
  std::size_t left = static_cast<std::size_t>(std::distance(below.begin(), below.end()));
  for (const auto& element : below) {
    at /= element;
    if (auto st = check(--left == 0); !st) return st;
  }
  return {};
}

}  // namespace quorvel::os
