/*
 * Returns QUORVEL_VERSION as a new std::string on every call.
 */
#include "core/version.h"

namespace quorvel {

std::string GetAppVersion() { return QUORVEL_VERSION; }

}  // namespace quorvel
