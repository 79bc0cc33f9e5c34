#pragma once
// A file written block by block: downloads and file copies.

#include <filesystem>
#include <string_view>

#include "utils/error.h"

namespace quorvel::os {

class OutputFile {
 public:
  enum Mode { Truncate, Append };

  // Opens for writing, creating the file with `permissions` when missing. A
  // symbolic link (on Windows a reparse point) or special file at `path` is
  // refused, never followed.
  static Result<OutputFile> open(const std::filesystem::path& path, Mode mode, unsigned permissions);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  Status write(std::string_view bytes);
  // Some file systems report write failures only here.
  Status close();

 private:
  OutputFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace quorvel::os
