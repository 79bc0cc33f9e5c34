#pragma once
// The system's modal error box, for failures that happen while no window of
// ours is open. Returns when the user has closed it.

#include <string>

namespace quorvel::os {

void showErrorMessageBox(const std::string& title, const std::string& text);

}  // namespace quorvel::os
