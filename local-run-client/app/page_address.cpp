#include "app/page_address.h"

#include <filesystem>
#include <system_error>

#include "platform/os/files.h"
#include "platform/shell/redirect_page.h"

namespace quorvel {
namespace {

constexpr std::string_view kAddressFile = "quorvel-page-address.txt";
constexpr std::string_view kLoopbackPage = "http://127.0.0.1:";
// An address with its token is far shorter.
constexpr std::size_t kMaxAddressBytes = 512;

Result<std::filesystem::path> addressFile() {
  Result<std::filesystem::path> folder = shell::privateRuntimeFolder();
  if (!folder) return propagate(folder);
  return *folder / kAddressFile;
}

}  // namespace

Status notePageAddress(std::string_view url) {
  Result<std::filesystem::path> file = addressFile();
  if (!file) return propagate(file);
  // A new file each time: whatever was there (a file of another mode, a link) goes first.
  std::error_code ec;
  std::filesystem::remove(*file, ec);
  return os::writeNewFile(*file, url, 0600);
}

void forgetPageAddress() {
  if (Result<std::filesystem::path> file = addressFile()) {
    std::error_code ec;
    std::filesystem::remove(*file, ec);
  }
}

std::optional<std::string> notedPageAddress() {
  Result<std::filesystem::path> file = addressFile();
  if (!file) return std::nullopt;
  Result<std::string> text = os::readFile(*file, kMaxAddressBytes);
  if (!text || !text->starts_with(kLoopbackPage)) return std::nullopt;
  for (unsigned char c : *text) {
    if (c <= 0x20 || c >= 0x7f) return std::nullopt;
  }
  return *text;
}

}  // namespace quorvel
