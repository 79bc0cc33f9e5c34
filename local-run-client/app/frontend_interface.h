#pragma once
// The tables of what is bound to the page's bridge: what the page calls, and
// what only tests and tools call; the names of the events the page hears are
// in core/events.h. page_contract_test holds the page's bridge to both.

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
};

// What the page calls.
std::span<const PageOperation> pageOperations();
// Bound for other callers, which drive a run from outside (a value by row or
// name, the speech engines swapped between runs); the page never calls them.
std::span<const PageOperation> otherOperations();

// Both tables' operations, bound to `app` under their names.
std::vector<shell::Binding> bindApp(App& app);

}  // namespace quorvel
