#pragma once
// The page's build (frontend/dist), carried inside the program.
#include "utils/embedded_files.h"

namespace quorvel {
EmbeddedFiles frontendFiles();
}
