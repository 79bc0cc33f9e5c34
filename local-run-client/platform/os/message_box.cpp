/*
 * Holds one replaceable box for the whole process, guarded by a mutex.
 */
#include "platform/os/message_box.h"

#include <mutex>

namespace quorvel::os {
namespace {

std::mutex boxMu;
ErrorBox& currentBox() {
  static ErrorBox box = showSystemErrorBox;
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
    std::lock_guard lock(boxMu);
    // Copied so that the box runs without the lock: a modal box would otherwise block setErrorBox
    // until it is closed.
    box = currentBox();
  }
  if (box) box(title, text);
}

}  // namespace quorvel::os
