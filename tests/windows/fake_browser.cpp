// Stand-in for a browser (Edge, or whatever opens .html files): it appends its
// command line, in UTF-8, to the file QUORVEL_FAKE_BROWSER_RECORD names, and ends.
#include <windows.h>

#include <string>

int main() {
  wchar_t record[MAX_PATH * 2];
  if (GetEnvironmentVariableW(L"QUORVEL_FAKE_BROWSER_RECORD", record, MAX_PATH * 2) == 0) return 2;
  const wchar_t* line = GetCommandLineW();
  const int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8.data(), size, nullptr, nullptr);
  utf8.back() = '\n';
  HANDLE f = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  WriteFile(f, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(f);
  return 0;
}
