/*
 * Passes error messages to a replaceable box function that one mutex guards.
 */
#include "update/apply/dialog.h"

#include <mutex>

#include "platform/os/message_box.h"

namespace quorvel::updateapply {
namespace {

std::mutex boxMu;
ErrorBox& currentBox() {
  static ErrorBox box = os::showErrorMessageBox;
  return box;
}

}  // namespace

ErrorBox setErrorBox(ErrorBox box) {
  std::lock_guard lock(boxMu);
  std::swap(currentBox(), box);
  return box;
}

void ShowError(const std::string& title, const std::string& text) {
  if (title.find('\0') != std::string::npos || text.find('\0') != std::string::npos) return;
  ErrorBox box;
  {
    // Copied under the lock but called after it is released, so a box that stays open does not
    // block setErrorBox.
    std::lock_guard lock(boxMu);
    box = currentBox();
  }
  if (box) box(title, text);
}

}  // namespace quorvel::updateapply
