/*
 * Finds a file by a linear scan for the exact path, returning a pointer into the caller's span.
 */
#include "utils/embedded_files.h"

namespace quorvel {

const EmbeddedFile* findEmbeddedFile(EmbeddedFiles files, std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& f : files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

}  // namespace quorvel
