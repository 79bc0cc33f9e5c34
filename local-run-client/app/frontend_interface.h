#pragma once
// The one table of what the page can call; the names of the events it hears
// are in core/events.h. page_contract_test holds the page's bridge to both.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "platform/shell/shell.h"

namespace quorvel {

struct PageOperation {
  std::string_view name;
  // Checks and decodes the page's argument list, calls the operation and encodes its result.
  Result<json::Value> (*run)(App& app, const json::Value& args, std::string_view name);
  std::size_t arity;
  // False for the operations bound for other callers, which the page never calls.
  bool pageCalls;
};

std::span<const PageOperation> pageOperations();

// The table's operations, bound to `app` under their names.
std::vector<shell::Binding> bindApp(App& app);

}  // namespace quorvel
