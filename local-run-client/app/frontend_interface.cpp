#include "app/frontend_interface.h"

#include <expected>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/run_columns.h"
#include "core/version.h"

namespace quorvel {

namespace {

// The page passes arguments as a list; every operation checks their number.
Status expectArgs(const json::Value& args, std::size_t count, std::string_view op) {
  if (args.size() != count) return failf("{} 需要 {} 个参数，收到 {} 个", op, count, args.size());
  return {};
}

template <typename T>
Status decodeArg(const json::Value& args, std::size_t index, T& out, std::string_view op) {
  using json::decodeInto;
  // Taken as sent, for an operation that reads it member by member.
  if constexpr (std::is_same_v<T, json::Value>) {
    out = args[index];
  } else if (auto st = decodeInto(args[index], out); !st) {
    return std::unexpected(Error::wrap(st.error(), "{} 的第 {} 个参数无效", op, index + 1));
  }
  return {};
}

// What a parameter is decoded into: a view into the text it views.
template <typename P>
using Decoded =
    std::conditional_t<std::is_same_v<std::remove_cvref_t<P>, std::string_view>, std::string, std::remove_cvref_t<P>>;

// An operation is a member of App or a function taking App first.
template <typename F>
struct Signature;
template <typename R, typename... P>
struct Signature<R (App::*)(P...)> {
  using Return = R;
  using Params = std::tuple<Decoded<P>...>;
};
template <typename R, typename... P>
struct Signature<R (App::*)(P...) const> : Signature<R (App::*)(P...)> {};
template <typename R, typename... P>
struct Signature<R (*)(App&, P...)> : Signature<R (App::*)(P...)> {};

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<std::expected<T, Error>> : std::true_type {};

// What the page receives: the result, null when there is none, or the error.
template <typename R>
Result<json::Value> reply(const R& result) {
  if constexpr (IsResult<R>::value) {
    if (!result) return propagate(result);
    if constexpr (std::is_void_v<typename R::value_type>) {
      return json::Value();
    } else {
      return json::encode(*result);
    }
  } else {
    return json::encode(result);
  }
}

template <auto F>
Result<json::Value> run(App& app, const json::Value& args, std::string_view name) {
  using Params = typename Signature<decltype(F)>::Params;
  if (auto st = expectArgs(args, std::tuple_size_v<Params>, name); !st) return propagate(st);
  Params params;
  Status decoded = [&]<std::size_t... I>(std::index_sequence<I...>) {
    Status st;
    // In order, stopping at the first argument that does not decode.
    (void)((st = decodeArg(args, I, std::get<I>(params), name)) && ...);
    return st;
  }(std::make_index_sequence<std::tuple_size_v<Params>>{});
  if (!decoded) return propagate(decoded);
  return std::apply(
      [&app](auto&&... p) -> Result<json::Value> {
        if constexpr (std::is_void_v<typename Signature<decltype(F)>::Return>) {
          std::invoke(F, app, std::forward<decltype(p)>(p)...);
          return json::Value();
        } else {
          return reply(std::invoke(F, app, std::forward<decltype(p)>(p)...));
        }
      },
      std::move(params));
}

template <auto F>
constexpr PageOperation operation(std::string_view name) {
  return {name, &run<F>, std::tuple_size_v<typename Signature<decltype(F)>::Params>};
}

std::string appVersion(App& /*app*/) { return GetAppVersion(); }

Result<json::Value> checkPageSettings(App& /*app*/, json::Value settings) { return checkSettings(settings); }

// The page shows the run and answers its questions; the run decides and writes.
constexpr PageOperation kPageOperations[] = {
    operation<&appVersion>("GetAppVersion"),
    operation<&App::LoadConfig>("LoadConfig"),
    operation<&App::SaveConfig>("SaveConfig"),
    operation<&checkPageSettings>("CheckSettings"),
    // The run: its start and stop, its state, the answers to its questions, undo.
    operation<&App::StartCapturing>("StartCapturing"),
    operation<&App::StopCapturing>("StopCapturing"),
    operation<&App::GetRunState>("GetRunState"),
    operation<&App::AnswerQuestion>("AnswerQuestion"),
    operation<&App::UndoLastWrite>("UndoLastWrite"),
    operation<&App::OpenJournalFolder>("OpenJournalFolder"),
    // The phone microphone.
    operation<&App::IsPhoneMicEnabled>("IsPhoneMicEnabled"),
    operation<&App::GetPhoneMicInfo>("GetPhoneMicInfo"),
    // Self-update.
    operation<&App::CheckUpdate>("CheckUpdate"),
    operation<&App::StartUpdate>("StartUpdate"),
    operation<&App::ApplyUpdateAndRestart>("ApplyUpdateAndRestart"),
};

constexpr PageOperation kOtherOperations[] = {
    operation<&App::WriteExcelCellAt>("WriteExcelCellAt"),
    operation<&App::WriteExcelCell>("WriteExcelCell"),
    operation<&App::EnsureVAD>("EnsureVAD"),
    operation<&App::InitVAD>("InitVAD"),
    operation<&App::InitSpeechRecognition>("InitSpeechRecognition"),
    operation<&App::ReleaseEngines>("ReleaseEngines"),
};

}  // namespace

std::span<const PageOperation> pageOperations() { return kPageOperations; }
std::span<const PageOperation> otherOperations() { return kOtherOperations; }

std::vector<shell::Binding> bindApp(App& app) {
  std::vector<shell::Binding> table;
  for (const std::span<const PageOperation> ops : {pageOperations(), otherOperations()}) {
    for (const PageOperation& op : ops) {
      table.push_back(
          {std::string(op.name), [&app, op](const json::Value& args) { return op.run(app, args, op.name); }});
    }
  }
  return table;
}

}  // namespace quorvel
