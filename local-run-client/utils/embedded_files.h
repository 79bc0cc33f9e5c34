#pragma once
// Files built into the program (the front end, the phone page), served from
// memory. Each bundle is a function generated at build time.

#include <span>
#include <string_view>

namespace quorvel {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/app.js"
  std::string_view data;
  std::string_view mime;
};

using EmbeddedFiles = std::span<const EmbeddedFile>;

// The file at `path` ("/" means "/index.html"), ignoring any query or fragment.
const EmbeddedFile* findEmbeddedFile(EmbeddedFiles files, std::string_view path);

}  // namespace quorvel
