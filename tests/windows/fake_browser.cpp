// Stand-in for a browser (Edge, or whatever opens .html files): it appends its
// command line, in UTF-8, to the file QUORVEL_FAKE_BROWSER_RECORD names, and ends.
// With QUORVEL_FAKE_BROWSER_WINDOW it is an app window instead: it shows a
// window with that title, starts a helper process of its own (as a browser
// starts its renderers), notes "pid N" of both, and stays until it is ended
// (two minutes at most, should a test end before it could end us).
#include <windows.h>

#include <string>

namespace {

constexpr const wchar_t* kHelperOption = L"--type=renderer";
constexpr UINT kLifetimeMs = 120000;

std::wstring variable(const wchar_t* name) {
  wchar_t value[MAX_PATH * 2];
  const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
  return n == 0 || n >= MAX_PATH * 2 ? std::wstring() : std::wstring(value, n);
}

bool append(const std::wstring& file, const std::wstring& line) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, utf8.data(), size, nullptr, nullptr);
  utf8.back() = '\n';
  HANDLE f =
      CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(f, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(f);
  return true;
}

void startHelper() {
  wchar_t self[MAX_PATH * 2];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH * 2) == 0) return;
  std::wstring line = L"\"" + std::wstring(self) + L"\" " + kHelperOption;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
}

void showWindowUntilEnded(const std::wstring& title) {
  HWND w = CreateWindowExW(0, L"STATIC", title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 960, 600, nullptr,
                           nullptr, nullptr, nullptr);
  SetTimer(nullptr, 0, kLifetimeMs, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER) break;
    DispatchMessageW(&msg);
  }
  if (w != nullptr) DestroyWindow(w);
}

}  // namespace

int main() {
  const std::wstring record = variable(L"QUORVEL_FAKE_BROWSER_RECORD");
  if (record.empty()) return 2;
  if (!append(record, GetCommandLineW())) return 3;
  const std::wstring title = variable(L"QUORVEL_FAKE_BROWSER_WINDOW");
  if (title.empty()) return 0;
  append(record, L"pid " + std::to_wstring(GetCurrentProcessId()));
  if (std::wstring(GetCommandLineW()).find(kHelperOption) != std::wstring::npos) {
    Sleep(kLifetimeMs);
    return 0;
  }
  startHelper();
  showWindowUntilEnded(title);
  return 0;
}
