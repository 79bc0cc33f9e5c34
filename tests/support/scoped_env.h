#pragma once
#include <optional>
#include <string>

namespace quorvel::testing {

// Sets (or, with nullopt, unsets) an environment variable for the life of the
// object and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace quorvel::testing
