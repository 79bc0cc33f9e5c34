// user32 is looked up when the first box is shown, not when the program starts.
#include <mutex>

#include "platform/os/message_box.h"
#include "platform/os/windows_support.h"

namespace quorvel::os {
namespace {

using MessageBoxFn = int(WINAPI*)(HWND, const wchar_t*, const wchar_t*, UINT);

// MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST
constexpr UINT kErrorBoxStyle = 0x50010;

MessageBoxFn messageBox() {
  static MessageBoxFn fn = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    if (HMODULE user32 = ::LoadLibraryW(L"user32.dll")) {
      fn = reinterpret_cast<MessageBoxFn>(reinterpret_cast<void*>(::GetProcAddress(user32, "MessageBoxW")));
    }
  });
  return fn;
}

}  // namespace

void showSystemErrorBox(const std::string& title, const std::string& text) {
  const MessageBoxFn box = messageBox();
  if (box == nullptr) return;
  const std::wstring wideText = widen(text);
  const std::wstring wideTitle = widen(title);
  box(nullptr, wideText.c_str(), wideTitle.c_str(), kErrorBoxStyle);
}

}  // namespace quorvel::os
