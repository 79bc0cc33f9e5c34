#include "platform/shell/redirect_page.h"

#include <fmt/format.h>

namespace quorvel::shell {
namespace {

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

}  // namespace quorvel::shell
