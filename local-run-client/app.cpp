#include "app.h"

#include "app_dir.h"

namespace quorvel {

App::App() : config(getConfigPath) {}

}  // namespace quorvel
