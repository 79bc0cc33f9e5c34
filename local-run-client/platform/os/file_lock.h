#pragma once
// An exclusive lock on a file that lasts while its holder lives: the system
// lets go of it when the object goes or the process ends, also when it is
// killed. Others learn from it whether the holder is still at work.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "utils/error.h"

namespace quorvel::os {

class FileLock {
 public:
  // Takes the lock on `path` (created when missing) without waiting; nullopt
  // while someone else holds it, in this process or another.
  static Result<std::optional<FileLock>> tryTake(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  void release();  // once released, handle_ is kNone

  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;  // a descriptor on Linux, a HANDLE on Windows
};

}  // namespace quorvel::os
