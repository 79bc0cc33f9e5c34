/*
 * Turns text, error codes, command lines, registry values and file opening into forms the rest of
 * the program can use. Text crosses through widen and narrow, which ask the system for the length
 * first and convert second. Error codes become std::error_code values whose message is looked up
 * when it is asked for.
 */
#include "platform/os/windows_support.h"
#include "platform/os/files.h"

#include <fmt/format.h>

namespace quorvel::os {
namespace {

class WindowsCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int code) const override {
    // The code as well: the system's text alone is sometimes empty or vague.
    const std::string text = systemMessage(static_cast<DWORD>(code));
    return text.empty() ? fmt::format("错误 {}", code) : fmt::format("{} (错误 {})", text, code);
  }
};

}  // namespace

std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer, hence the cast of the pointer's address and the LocalFree
  // below. Inserts are ignored because a message may hold placeholders such as %1 and no arguments
  // are passed for them. On failure the length is 0 and the result is empty.
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring_view message(text != nullptr ? text : L"", n);
  // System messages usually end in a line break, which would split the text that callers put
  // around them.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.remove_suffix(1);
  }
  std::string out = narrow(message);
  if (text != nullptr) ::LocalFree(text);
  return out;
}

std::wstring widen(std::string_view utf8) {
  // The conversion call treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  // Without an output buffer the call returns the units needed: "é" is 2 bytes in UTF-8 but 1 unit
  // here. The explicit length means no terminator is counted.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring commandLine(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (const std::wstring& arg : args) {
    if (!line.empty()) line += L' ';
    // An empty argument must be quoted too, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += arg;
      continue;
    }
    line += L'"';
    // Backslashes are held back until the next character shows whether they stand before a quote.
    // For a\"b one is pending at the quote, so three are written and then the quote.
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes count double before a quote, and the quote is escaped.
      line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

std::optional<std::wstring> registryText(HKEY key, const wchar_t* subKey, const wchar_t* name) {
  std::wstring value(32768, L'\0');
  DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(key, subKey, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The size comes back in bytes and includes the terminator: "abc" gives 8 bytes, so 4 units, and
  // 3 once the null is dropped.
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

std::error_code windowsError(DWORD code) {
  // An error_code keeps a pointer to its category and compares it by address, so there must be one
  // object that outlives them all.
  static const WindowsCategory category;
  return {static_cast<int>(code), category};
}

Result<Handle> openOwnFile(const std::filesystem::path& path, DWORD access, DWORD disposition, DWORD attributes) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Reading its attributes is what tells a file from a link or a device.
  Handle h(::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, kShareAll, nullptr, disposition,
                         attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return std::unexpected(systemError("open", utf8::text(path), lastWindowsError()));
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(h.get(), &info);
  const DWORD notPlain = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
  // The link count refuses a file with a second hard link, which its attributes do not show. On
  // refusal the handle closes as it goes out of scope.
  if (::GetFileType(h.get()) != FILE_TYPE_DISK || !known || (info.dwFileAttributes & notPlain) != 0 ||
      info.nNumberOfLinks > 1) {
    return std::unexpected(linkRefused(path));
  }
  return h;
}

}  // namespace quorvel::os
