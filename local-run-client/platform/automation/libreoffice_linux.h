#pragma once
// LibreOffice Calc presented as the spreadsheet object model.

#include <chrono>
#include <memory>
#include <string>

#include "platform/automation/automation.h"

namespace quorvel::automation {

struct LibreOfficeOptions {
  // The user profile (a file URL, as LibreOffice's -env:UserInstallation takes
  // it) of the instance to attach to; empty for any instance of this user.
  std::string userInstallation;
  // How long asking the running instance to accept our connection may take.
  std::chrono::milliseconds acceptTimeout = std::chrono::seconds(5);
};

std::unique_ptr<Automation> newLibreOfficeAutomation(LibreOfficeOptions options);

}  // namespace quorvel::automation
