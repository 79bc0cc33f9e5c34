/*
 * Builds the table through which the page calls the program: each entry pairs a name with a
 * function from a JSON argument list to a JSON result or an error. An entry first checks the
 * number of arguments, then decodes them, then calls the app, and the first step that fails ends
 * the call with its error.
 */
#include "frontend_interface.h"

#include "version.h"

namespace quorvel {
namespace {

// The page passes arguments as a list; every operation checks their number.
Status expectArgs(const json::Value& args, std::size_t count, std::string_view op) {
  if (args.size() != count) return failf("{} 需要 {} 个参数，收到 {} 个", op, count, args.size());
  return {};
}

// Call expectArgs() first: the index is not checked here. It counts from 0, while the message
// counts from 1.
template <typename T>
Result<T> argAt(const json::Value& args, std::size_t index, std::string_view op) {
  T value{};
  if (auto st = decodeInto(args[index], value); !st) {
    return std::unexpected(Error::wrap(st.error(), "{} 的第 {} 个参数无效: {}", op, index + 1, st.error()));
  }
  return value;
}

template <typename Fn>
shell::Binding noArgs(std::string name, Fn fn) {
  // The name and `fn` are captured by value, since the binding outlives this call.
  return {name, [name, fn](const json::Value& args) -> Result<json::Value> {
            if (auto st = expectArgs(args, 0, name); !st) return std::unexpected(st.error());
            return fn();
          }};
}

}  // namespace

// The bindings hold `app` by reference, so it must outlive the returned table.
std::vector<shell::Binding> bindApp(App& app) {
  std::vector<shell::Binding> table;
  table.push_back(noArgs("GetAppVersion", [] { return json::Value(GetAppVersion()); }));
  table.push_back(noArgs("LoadConfig", [&app] { return toJson(app.LoadConfig()); }));
  table.push_back({"SaveConfig", [&app](const json::Value& args) -> Result<json::Value> {
                     if (auto st = expectArgs(args, 1, "SaveConfig"); !st) return std::unexpected(st.error());
                     auto config = argAt<AppConfig>(args, 0, "SaveConfig");
                     if (!config) return std::unexpected(config.error());
                     if (auto st = app.SaveConfig(*config); !st) return std::unexpected(st.error());
                     // Saving has no result of its own; a default value tells the page that it
                     // succeeded.
                     return json::Value();
                   }});
  return table;
}

}  // namespace quorvel
