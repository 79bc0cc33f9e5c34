#include <objbase.h>
#include <shellapi.h>

#include "platform/os/desktop_open.h"
#include "platform/os/windows_support.h"

namespace quorvel::os {

// The shell says at once whether it could open the path: nothing to wait for.
Status openWithDesktop(const std::filesystem::path& path, std::chrono::milliseconds /*verdictWithin*/) {
  // The shell may pass the verb to extensions that need COM on this thread.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const auto code =
      reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(com)) ::CoUninitialize();
  // Up to 32 is a failure, given as a Win32 error code.
  if (code <= 32) return failf("无法打开 {}: {}", utf8::text(path), windowsError(static_cast<DWORD>(code)).message());
  return {};
}

}  // namespace quorvel::os
