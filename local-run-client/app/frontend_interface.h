#pragma once
// The one table of what the page can call and what it hears.

#include <string_view>
#include <vector>

#include "app/app.h"
#include "platform/shell/shell.h"

namespace quorvel {

// The names of the events the page hears are in events.h.

// The operations of `app` bound under their names.
std::vector<shell::Binding> bindApp(App& app);

}  // namespace quorvel
