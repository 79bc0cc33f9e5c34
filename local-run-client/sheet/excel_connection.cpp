#include "sheet/excel_connection.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace quorvel {

using automation::DispatchPtr;
using automation::Variant;

Result<DispatchPtr> AttachToRunningInstance(automation::Automation& automation) {
  const std::vector<std::string> programs = automation.programs();
  for (const std::string& program : programs) {
    Result<DispatchPtr> found = automation.getActiveObject(program);
    if (!found) return std::unexpected(Error::wrap(found.error(), "{} QueryInterface 失败: {}", program, found.error()));
    DispatchPtr app = std::move(*found);
    if (!app) continue;
    if (!isAppVisible(*app)) {
      safeRelease(app);
      return failf("检测到 {} 后台进程，但窗口已关闭，请先打开表格", program);
    }
    return app;
  }
  std::string names;
  for (const std::string& program : programs) {
    if (!names.empty()) names += " 或 ";
    names += program;
  }
  return failf("未找到正在运行的 {} 实例", names);
}

bool isAppVisible(automation::Dispatch& app) {
  Result<Variant> visible = app.get("Visible", {});
  if (!visible) return true;
  const bool* value = std::get_if<bool>(&*visible);
  const bool answer = value == nullptr || *value;
  safeClear(&*visible);
  return answer;
}

bool isCOMDisconnected(const Error* err) {
  if (err == nullptr) return false;
  if (err->anyInChain([](const Error& e) {
        using namespace automation;
        const auto code = e.code();
        return code == kRpcDisconnected || code == kObjectNotConnected || code == kRpcServerUnavailable ||
               code == kRpcServerDied || code == kRpcServerDiedDne;
      })) {
    return true;
  }
  std::string message = err->message();
  std::ranges::transform(message, message.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::array<std::string_view, 5> kSigns = {
      "对象没有连接到服务器", "disconnected from its clients", "rpc_e_disconnected", "0x80010108", "0x800401fd"};
  return std::ranges::any_of(kSigns, [&](std::string_view sign) { return message.contains(sign); });
}

DispatchPtr takeDispatch(Variant* v) {
  if (v == nullptr) return nullptr;
  if (auto* object = std::get_if<DispatchPtr>(v); object != nullptr && *object) {
    DispatchPtr taken = std::move(*object);
    *v = automation::Empty{};
    return taken;
  }
  safeClear(v);
  return nullptr;
}

void safeRelease(DispatchPtr& object) { object.reset(); }

void safeClear(Variant* v) {
  if (v != nullptr) *v = automation::Empty{};
}

}  // namespace quorvel
