#pragma once
// The modal error box, for failures that happen while no window of ours is
// open.

#include <functional>
#include <string>

namespace quorvel::os {

using ErrorBox = std::function<void(const std::string& title, const std::string& text)>;

// Shows the box and returns when the user has closed it. Texts that contain a
// NUL character show nothing.
void ShowError(const std::string& title, const std::string& text);

// Replaces the box that ShowError shows (the system's by default); returns the
// previous one. Tests put a recorder here so that nothing waits for a click.
ErrorBox setErrorBox(ErrorBox box);

// The system's box; without a display (Linux) its texts go to the terminal.
void showSystemErrorBox(const std::string& title, const std::string& text);

}  // namespace quorvel::os
