#include "sheet/excel_connection.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/excel_cells.h"

namespace quorvel {

using automation::DispatchPtr;
using automation::Variant;

namespace {

// Why an application object is not the one the teacher works in; empty when it is.
std::string notUsable(automation::Dispatch& app) {
  if (!isAppVisible(app)) return "窗口已关闭";
  if (!hasOpenWorkbook(app)) return "没有打开的工作簿";
  return {};
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : std::string(separator)) + item;
  return out;
}

// Another instance's application, through one of its registered workbooks;
// `seen` hears of a workbook whose program is of no use.
DispatchPtr applicationOf(DispatchPtr book, std::vector<std::string>& seen) {
  // Other programs register their documents too: a workbook has sheets.
  Result<Variant> sheets = book->get("Worksheets", {});
  if (!sheets || !takeDispatch(&*sheets)) return nullptr;
  Result<Variant> name = book->get("Name", {});
  const std::string bookName = name ? cellText(*name).value_or(std::string()) : std::string();
  Result<Variant> application = book->get("Application", {});
  safeRelease(book);
  if (!application) return nullptr;
  DispatchPtr app = takeDispatch(&*application);
  if (!app) return nullptr;
  if (const std::string why = notUsable(*app); !why.empty()) {
    seen.push_back(bookName.empty() ? fmt::format("一个工作簿（{}）", why)
                                    : fmt::format("工作簿「{}」（{}）", bookName, why));
    return nullptr;
  }
  return app;
}

}  // namespace

Result<DispatchPtr> AttachToRunningInstance(automation::Automation& automation) {
  // The instance a program registers first is often not the one on the screen
  // (an invisible one left by another program, or one without a workbook):
  // the other programs and the workbooks registered by their files are tried
  // before the attach fails.
  constexpr std::size_t kMaxRegisteredDocuments = 64;
  const std::vector<std::string> programs = automation.programs();
  std::vector<std::string> seen;
  for (const std::string& program : programs) {
    Result<DispatchPtr> found = automation.getActiveObject(program);
    if (!found) return std::unexpected(Error::wrap(found.error(), "{} QueryInterface 失败", program));
    DispatchPtr app = std::move(*found);
    if (!app) continue;
    const std::string why = notUsable(*app);
    if (why.empty()) return app;
    safeRelease(app);
    seen.push_back(fmt::format("{}（{}）", program, why));
  }
  for (DispatchPtr& book : automation.registeredDocuments(kMaxRegisteredDocuments)) {
    if (DispatchPtr app = applicationOf(std::move(book), seen)) return app;
  }
  if (seen.size() == 1 && seen.front() == programs.front() + "（窗口已关闭）") {
    return failf("检测到 {} 后台进程，但窗口已关闭，请先打开表格", programs.front());
  }
  if (!seen.empty()) return failf("检测到 {}，但没有可以录入的表格窗口，请先打开表格", joined(seen, "、"));
  return failf("未找到正在运行的 {} 实例", joined(programs, " 或 "));
}

bool hasOpenWorkbook(automation::Dispatch& app) {
  Result<Variant> book = app.get("ActiveWorkbook", {});
  if (!book) return true;
  return static_cast<bool>(takeDispatch(&*book));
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
  static constexpr std::array<std::string_view, 5> kSigns = {"对象没有连接到服务器", "disconnected from its clients",
                                                             "rpc_e_disconnected", "0x80010108", "0x800401fd"};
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
