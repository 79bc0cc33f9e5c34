/*
 * Builds the page text with the address escaped, then puts it in a fresh file that replaces any
 * earlier one of that name.
 */
#include "platform/shell/redirect_page.h"

#include <fmt/format.h>

#include <system_error>

#include "platform/os/files.h"
#include "utils/utf8.h"

namespace quorvel::shell {
namespace {

// Makes text fit for a double-quoted attribute; single quotes pass unchanged. Each input character
// is handled once, so an inserted & is not escaped again: a"b&c becomes a&quot;b&amp;c.
std::string htmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string redirectPageText(std::string_view url) {
  return fmt::format(
      "<!doctype html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
      "<meta http-equiv=\"refresh\" content=\"0;url={0}\">\n<title>青禾册</title>\n"
      "<a href=\"{0}\">打开青禾册</a>\n",
      htmlEscaped(url));
}

Result<std::filesystem::path> writeRedirectPage(const std::filesystem::path& folder, std::string_view name,
                                                std::string_view url) {
  const std::filesystem::path file = folder / name;
  // A new file each time: whatever was there (a file of another mode, a link) goes first.
  std::error_code ec;
  // Removes a link itself, not its target. A missing file leaves ec clear, so the first run goes
  // on.
  std::filesystem::remove(file, ec);
  if (ec) return std::unexpected(systemError("remove", utf8::text(file), ec));
  if (Status written = os::writeNewFile(file, redirectPageText(url), 0600); !written) {
    return propagate(written);
  }
  return file;
}

}  // namespace quorvel::shell
