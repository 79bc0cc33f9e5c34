#include "app/frontend_interface.h"

#include "core/version.h"

namespace quorvel {
namespace {

// The page passes arguments as a list; every operation checks their number.
Status expectArgs(const json::Value& args, std::size_t count, std::string_view op) {
  if (args.size() != count) return failf("{} 需要 {} 个参数，收到 {} 个", op, count, args.size());
  return {};
}

template <typename T>
Result<T> argAt(const json::Value& args, std::size_t index, std::string_view op) {
  using json::decodeInto;
  T value{};
  if (auto st = decodeInto(args[index], value); !st) {
    return std::unexpected(Error::wrap(st.error(), "{} 的第 {} 个参数无效", op, index + 1));
  }
  return value;
}

template <typename Fn>
shell::Binding noArgs(std::string name, Fn fn) {
  return {name, [name, fn](const json::Value& args) -> Result<json::Value> {
            if (auto st = expectArgs(args, 0, name); !st) return std::unexpected(st.error());
            return fn();
          }};
}

// An operation without a result: null on success, else its error.
Result<json::Value> noResult(Status st) {
  if (!st) return std::unexpected(st.error());
  return json::Value();
}

// An operation taking the model folder.
template <typename Fn>
shell::Binding withModelDir(std::string name, Fn fn) {
  return {name, [name, fn](const json::Value& args) -> Result<json::Value> {
            if (auto st = expectArgs(args, 1, name); !st) return std::unexpected(st.error());
            auto dir = argAt<std::string>(args, 0, name);
            if (!dir) return std::unexpected(dir.error());
            return noResult(fn(*dir));
          }};
}

// A write: a row number or a name, then the value.
template <typename Target, typename Fn>
shell::Binding write(std::string name, Fn fn) {
  return {name, [name, fn](const json::Value& args) -> Result<json::Value> {
            if (auto st = expectArgs(args, 2, name); !st) return std::unexpected(st.error());
            auto target = argAt<Target>(args, 0, name);
            if (!target) return std::unexpected(target.error());
            auto value = argAt<std::string>(args, 1, name);
            if (!value) return std::unexpected(value.error());
            return noResult(fn(*target, std::move(*value)));
          }};
}

}  // namespace

std::vector<shell::Binding> bindApp(App& app) {
  std::vector<shell::Binding> table;
  table.push_back(noArgs("GetAppVersion", [] { return json::Value(GetAppVersion()); }));
  table.push_back(noArgs("LoadConfig", [&app] { return toJson(app.LoadConfig()); }));
  table.push_back({"SaveConfig", [&app](const json::Value& args) -> Result<json::Value> {
                     if (auto st = expectArgs(args, 1, "SaveConfig"); !st) return std::unexpected(st.error());
                     auto config = argAt<AppConfig>(args, 0, "SaveConfig");
                     if (!config) return std::unexpected(config.error());
                     if (auto st = app.SaveConfig(*config); !st) return std::unexpected(st.error());
                     return json::Value();
                   }});

  // Capture control, manual writes, the phone microphone, the speech engines.
  table.push_back(noArgs("StartCapturing", [&app] { return noResult(app.StartCapturing()); }));
  table.push_back(noArgs("StopCapturing", [&app] {
    app.StopCapturing();
    return json::Value();
  }));
  table.push_back(noArgs("IsCapturing", [&app] { return json::Value(app.IsCapturing()); }));
  table.push_back(noArgs("IsPhoneMicEnabled", [&app] { return json::Value(app.IsPhoneMicEnabled()); }));
  table.push_back(noArgs("GetPhoneMicInfo", [&app] { return toJson(app.GetPhoneMicInfo()); }));
  table.push_back(write<std::int64_t>(
      "WriteExcelCellAt", [&app](std::int64_t row, std::string value) { return app.WriteExcelCellAt(row, std::move(value)); }));
  table.push_back(write<std::string>("WriteExcelCell", [&app](const std::string& name, std::string value) {
    return app.WriteExcelCell(name, std::move(value));
  }));
  table.push_back({"ReadExcelCellAt", [&app](const json::Value& args) -> Result<json::Value> {
                     if (auto st = expectArgs(args, 1, "ReadExcelCellAt"); !st) return std::unexpected(st.error());
                     auto row = argAt<std::int64_t>(args, 0, "ReadExcelCellAt");
                     if (!row) return std::unexpected(row.error());
                     auto read = app.ReadExcelCellAt(*row);
                     if (!read) return std::unexpected(read.error());
                     json::Value v = json::Value::object();
                     v["cell"] = read->cell;
                     v["text"] = read->text;
                     v["formula"] = read->formula;
                     v["beside"] = read->beside;
                     return v;
                   }});
  table.push_back(noArgs("UndoLastWrite", [&app]() -> Result<json::Value> {
    auto undone = app.UndoLastWrite();
    if (!undone) return std::unexpected(undone.error());
    return toJson(*undone);
  }));
  table.push_back({"AskingTeacher", [&app](const json::Value& args) -> Result<json::Value> {
                     if (auto st = expectArgs(args, 1, "AskingTeacher"); !st) return std::unexpected(st.error());
                     auto name = argAt<std::string>(args, 0, "AskingTeacher");
                     if (!name) return std::unexpected(name.error());
                     return noResult(app.AskingTeacher(*name));
                   }});
  table.push_back({"SetQuestionWaiting", [&app](const json::Value& args) -> Result<json::Value> {
                     if (auto st = expectArgs(args, 1, "SetQuestionWaiting"); !st) return std::unexpected(st.error());
                     auto waiting = argAt<bool>(args, 0, "SetQuestionWaiting");
                     if (!waiting) return std::unexpected(waiting.error());
                     return noResult(app.SetQuestionWaiting(*waiting));
                   }});
  table.push_back(noArgs("GetEntryProgress", [&app]() -> Result<json::Value> {
    auto progress = app.GetEntryProgress();
    if (!progress) return std::unexpected(progress.error());
    json::Value v = toJson(*progress);
    v["target"] = app.GetEntryTarget().value_or(std::string());
    return v;
  }));
  table.push_back(noArgs("OpenJournalFolder", [&app] { return noResult(app.OpenJournalFolder()); }));
  table.push_back(withModelDir("EnsureVAD", [&app](const std::string& dir) { return app.EnsureVAD(dir); }));
  table.push_back(withModelDir("InitVAD", [&app](const std::string& dir) { return app.InitVAD(dir); }));
  table.push_back(
      withModelDir("InitSpeechRecognition", [&app](const std::string& dir) { return app.InitSpeechRecognition(dir); }));
  table.push_back(noArgs("ReleaseEngines", [&app] { return noResult(app.ReleaseEngines()); }));
  table.push_back(noArgs("CheckUpdate", [&app]() -> Result<json::Value> {
    auto info = app.CheckUpdate();
    if (!info) return std::unexpected(info.error());
    return toJson(*info);
  }));
  table.push_back(noArgs("StartUpdate", [&app] { return noResult(app.StartUpdate()); }));
  table.push_back(noArgs("ApplyUpdateAndRestart", [&app] { return noResult(app.ApplyUpdateAndRestart()); }));
  return table;
}

}  // namespace quorvel
