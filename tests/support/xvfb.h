#pragma once
// A private X display for window tests, ended with the object.

#include <memory>
#include <string>

#include "support/child_process.h"

namespace quorvel::testing {

class Xvfb {
 public:
  Xvfb();  // throws when no display could be started
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& display() const { return display_; }  // ":93"

 private:
  std::string display_;
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace quorvel::testing
