/*
 * Keeps only the text of the error code, not its number.
 */
#include "utils/error.h"

namespace quorvel {

Error systemError(std::string_view op, std::string_view path, std::error_code ec) {
  return Error(fmt::format("{} {}: {}", op, path, ec.message()));
}

}  // namespace quorvel
